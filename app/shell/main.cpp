// Program entry.  The application is not assembled yet: the program says so
// and exits with a failure code rather than pretend to work.
#include <cstdio>

int main(int, char**) {
    std::fputs("zintra: the application is not built yet; only the engine libraries and their tests exist.\n",
               stderr);
    return 2;
}
