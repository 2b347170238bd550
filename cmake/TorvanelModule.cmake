# Helpers that keep every module declared the same way.
#
# torvanel_module(NAME SOURCES ... [DEPS ...])
#   A static library torvanel_<NAME>; DEPS are other targets it links publicly. A module of
#   src/modules/<area>/ depends on torvanel_host (and other modules it uses) and is linked
#   into the application automatically.
#   Layering (core <- platform <- host <- modules <- app) is expressed by DEPS only.
#   torvanel_host brings only the basics of the core (torvanel_core); a module names the other
#   core libraries it uses itself (src/core/CMakeLists.txt lists them): torvanel_core_files
#   (atomic files, processes), torvanel_core_http (curl), torvanel_core_sqlite,
#   torvanel_core_unicode (ICU), torvanel_core_digest (OpenSSL), so nothing links a system
#   library that it does not call.
function(torvanel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(TORVANEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# torvanel_lean_debug(TARGET)
#   Links TARGET without debug information, outside the sanitizer builds (whose reports need
#   their line tables). Every test and bench program would otherwise carry the debug
#   information of all it links, hundreds of megabytes each: the suite's build would fill a
#   shared disk and spend most of its link time writing it. The objects keep theirs, so a
#   debugger session is one relink without this away; ccache is unaffected.
function(torvanel_lean_debug target)
  if(NOT TORVANEL_SANITIZE AND NOT TORVANEL_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--strip-debug)
  endif()
endfunction()

function(torvanel_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(torvanel_${name} STATIC ${M_SOURCES})
  target_include_directories(torvanel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(torvanel_${name} PUBLIC ${M_DEPS})
  torvanel_warnings(torvanel_${name})
  if(${CMAKE_CURRENT_SOURCE_DIR} MATCHES "/src/modules/([^/]+)")
    set_property(GLOBAL APPEND PROPERTY TORVANEL_MODULES torvanel_${name})
    set_target_properties(torvanel_${name} PROPERTIES TORVANEL_AREA ${CMAKE_MATCH_1})
  endif()
endfunction()

# torvanel_forbid_links(TARGET LIBRARY ...)
#   Fails configuring when TARGET links any LIBRARY, directly or through the libraries it links:
#   keeps a module from picking up a system library again through a DEPS line.
function(torvanel_link_closure target out)
  set(seen ${${out}})
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(libs ${target} ${property})
    if(NOT libs)
      continue()
    endif()
    foreach(lib ${libs})
      if(lib MATCHES "^\\$<" OR lib IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${lib})
      if(TARGET ${lib})
        torvanel_link_closure(${lib} seen)
      endif()
    endforeach()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(torvanel_forbid_links target)
  set(closure "")
  torvanel_link_closure(${target} closure)
  foreach(lib ${ARGN})
    if(lib IN_LIST closure)
      message(FATAL_ERROR "${target} links ${lib}, which it must not (see its DEPS)")
    endif()
  endforeach()
endfunction()

# torvanel_check_area_tiers(TIER ...)
#   Fails configuring when an area of src/modules/ reaches an area that is not below it. Each
#   TIER is a blank-separated list of area folders, lowest tier first; an area may link and
#   include its own folder and the areas of lower tiers only, never one of its own tier or
#   above. Checked both ways: the link closure of every module target, and every
#   `#include "modules/<area>/..."` in the sources (a header-only piece would slip past the
#   links). Every area folder must be in a tier.
function(torvanel_check_area_tiers)
  set(index 0)
  foreach(tier ${ARGN})
    string(REPLACE " " ";" areas "${tier}")
    foreach(area ${areas})
      set(tier_of_${area} ${index})
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()

  file(GLOB area_dirs LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/src/modules/*)
  foreach(dir ${area_dirs})
    get_filename_component(area ${dir} NAME)
    if(IS_DIRECTORY ${dir} AND NOT DEFINED tier_of_${area})
      message(FATAL_ERROR "src/modules/${area} is in no tier of the area tiers (src/CMakeLists.txt)")
    endif()
  endforeach()

  get_property(modules GLOBAL PROPERTY TORVANEL_MODULES)
  foreach(target ${modules})
    get_target_property(area ${target} TORVANEL_AREA)
    set(closure "")
    torvanel_link_closure(${target} closure)
    foreach(lib ${closure})
      if(NOT TARGET ${lib})
        continue()
      endif()
      get_target_property(lib_area ${lib} TORVANEL_AREA)
      if(lib_area AND NOT lib_area STREQUAL area AND NOT tier_of_${lib_area} LESS tier_of_${area})
        message(FATAL_ERROR "${target} (src/modules/${area}) links ${lib} (src/modules/${lib_area}), "
          "which is not below it in the area tiers (src/CMakeLists.txt)")
      endif()
    endforeach()
  endforeach()

  foreach(dir ${area_dirs})
    get_filename_component(area ${dir} NAME)
    file(GLOB_RECURSE sources ${dir}/*.cpp ${dir}/*.hpp ${dir}/*.h)
    foreach(source ${sources})
      file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"modules/")
      foreach(line ${includes})
        string(REGEX MATCH "\"modules/([^/\"]+)/" _ "${line}")
        set(used ${CMAKE_MATCH_1})
        if(used STREQUAL area)
          continue()
        endif()
        if(NOT DEFINED tier_of_${used} OR NOT tier_of_${used} LESS tier_of_${area})
          file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${source})
          message(FATAL_ERROR "${shown} includes modules/${used}/, which is not below "
            "src/modules/${area} in the area tiers (src/CMakeLists.txt)")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# torvanel_test(NAME SOURCES ... DEPS ... [LABEL unit|integration|e2e] [LAUNCHER program])
#   One GoogleTest executable; each test case becomes its own CTest entry, labelled with its
#   kind and with its area, the folder it sits in (tests/modules/pty -> "pty", tests/core ->
#   "core"), so a run can pick the threaded modules (ctest -L '^(pty|shell)$'). With LAUNCHER,
#   every test case runs as `program <test executable> <arguments>` (tests/support/browser_env).
function(torvanel_test name)
  cmake_parse_arguments(T "" "LABEL;LAUNCHER" "SOURCES;DEPS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  get_filename_component(area ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_DEPS} torvanel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TORVANEL_BUILD_DIR="${CMAKE_BINARY_DIR}"
    TORVANEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  torvanel_warnings(${name})
  torvanel_lean_debug(${name})
  if(T_LAUNCHER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${T_LAUNCHER})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT 300)
  # The area label goes on the folder: every test in it gets it (the discovered tests' own
  # property takes one label only).
  get_property(folder_labels DIRECTORY PROPERTY LABELS)
  if(NOT area IN_LIST folder_labels)
    set_property(DIRECTORY APPEND PROPERTY LABELS ${area})
  endif()
endfunction()

# torvanel_bench(NAME SOURCES ... DEPS ...)
#   One benchmark executable in build/bench/, with TORVANEL_BUILD_DIR defined and the bench
#   support library (bench/bench_timing.hpp) linked. Link
#   benchmark::benchmark(_main) in DEPS for Google Benchmark programs.
function(torvanel_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_compile_definitions(${name} PRIVATE TORVANEL_BUILD_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE torvanel_bench_support ${B_DEPS})
  torvanel_warnings(${name})
  torvanel_lean_debug(${name})
endfunction()
