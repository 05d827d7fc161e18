# Helpers shared by every folder of the tree.

# Each library has an include root of its own in the build tree, holding
# only a link named like its folder (include/<name>/engine/runtime ->
# <source>/engine/runtime).  "engine/runtime/tmem.h" is thus found only by
# targets that link zintra_runtime (or a library built on it): a folder
# includes only what it links.
# zintra_include_root(TARGET FOLDER [INTERFACE])
function(zintra_include_root target folder)
  set(_root ${CMAKE_BINARY_DIR}/include/${target})
  get_filename_component(_parent ${_root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${_parent})
  if(NOT IS_SYMLINK ${_root}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${_root}/${folder} SYMBOLIC)
  endif()
  if(ARGV2 STREQUAL "INTERFACE")
    target_include_directories(${target} INTERFACE ${_root})
  else()
    target_include_directories(${target} PUBLIC ${_root})
  endif()
endfunction()

# One static library per folder, made of every .cpp/.c file in it.
# zintra_library(NAME DEPS dep... [PRIVATE_DEPS dep...] [EXCLUDE file...])
function(zintra_library name)
  cmake_parse_arguments(ZL "" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(_x ${ZL_EXCLUDE})
    list(REMOVE_ITEM _src ${CMAKE_CURRENT_SOURCE_DIR}/${_x})
  endforeach()
  file(RELATIVE_PATH _folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(_src)
    add_library(${name} STATIC ${_src})
    zintra_include_root(${name} ${_folder})
    target_link_libraries(${name} PUBLIC ${ZL_DEPS} PRIVATE ${ZL_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    zintra_include_root(${name} ${_folder} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ZL_DEPS})
  endif()
endfunction()

# True in OUT when one of the libraries reaches the network (zintra_net)
# through its public links.
function(zintra_reaches_net out)
  set(_todo ${ARGN})
  set(_seen "")
  while(_todo)
    list(POP_FRONT _todo _lib)
    if(_lib STREQUAL "zintra_net")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${_lib} OR _lib IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_lib})
    get_target_property(_deps ${_lib} INTERFACE_LINK_LIBRARIES)
    if(_deps)
      list(APPEND _todo ${_deps})
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# A test, bench or fuzz program that makes networks gets the built-in module
# types installed before its main (the application's own programs call
# tembra_types_install() themselves).
# zintra_link_module_types(TARGET lib...): the libraries the program links.
function(zintra_link_module_types target)
  zintra_reaches_net(_net ${ARGN})
  if(_net)
    target_link_libraries(${target} PRIVATE zintra_types_at_start)
  endif()
endfunction()

# The undefined-behaviour checks instrument the libraries, which is where
# the system's own arithmetic lives; a test program's own code (assertion
# macros, reference formulas) is built with the other sanitizers only: the
# checks there would nearly double the cost of compiling the tests, and look
# mostly at GoogleTest's expansions.
function(zintra_test_flags target)
  if(ZINTRA_SANITIZE MATCHES "undefined")
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined,float-cast-overflow)
  endif()
endfunction()

# Every test_*.cpp in the calling folder becomes one GoogleTest program.
# CTest runs each of its tests apart, or with ZINTRA_TEST_PER_PROGRAM each
# program whole (one process per program: much less start-up work, which is
# what a full run on a small machine wants).  A program that makes networks
# starts with the built-in module types installed, except those named after
# BARE (tests of the registry itself).
# zintra_tests(LIBS lib... [BARE test_x.cpp...])
function(zintra_tests)
  cmake_parse_arguments(ZT "" "" "LIBS;BARE" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" _prefix "${_rel}")
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    set(_target "${_prefix}_${_n}")
    add_executable(${_target} ${_t})
    target_link_libraries(${_target} PRIVATE ${ZT_LIBS} zintra_testsupport GTest::gtest GTest::gtest_main Threads::Threads)
    get_filename_component(_file ${_t} NAME)
    if(NOT _file IN_LIST ZT_BARE)
      zintra_link_module_types(${_target} ${ZT_LIBS})
    endif()
    zintra_test_flags(${_target})
    if(ZINTRA_TEST_PER_PROGRAM)
      add_test(NAME ${_target} COMMAND ${_target} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/testhome)
      set_tests_properties(${_target} PROPERTIES TIMEOUT 900)
    else()
      gtest_discover_tests(${_target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/testhome
        PROPERTIES TIMEOUT 300)
    endif()
  endforeach()
endfunction()
