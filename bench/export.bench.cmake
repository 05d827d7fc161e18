# The engine libraries call one another: the generators library before the
# project library that answers it.
zintra_bench(export zintra_effects zintra_generators zintra_project)
