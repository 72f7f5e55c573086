include_guard(GLOBAL)
include(GoogleTest)

# Adds one folder (relative to the project) once; further arguments go to
# add_subdirectory (EXCLUDE_FROM_ALL).
function(qv_add_folder folder)
  set_property(GLOBAL APPEND PROPERTY QV_ADDED_FOLDERS ${folder})
  add_subdirectory(${PROJECT_SOURCE_DIR}/${folder} ${PROJECT_BINARY_DIR}/${folder} ${ARGN})
endfunction()

# Adds every folder below ${root} that holds a CMakeLists.txt, in a stable
# order, but those added before; further arguments go to add_subdirectory.
function(qv_add_leaf_folders root)
  file(GLOB_RECURSE _lists CONFIGURE_DEPENDS
       RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${root}/*/CMakeLists.txt)
  list(SORT _lists)
  foreach(_l IN LISTS _lists)
    get_filename_component(_d ${_l} DIRECTORY)
    get_property(_added GLOBAL PROPERTY QV_ADDED_FOLDERS)
    if(NOT _d IN_LIST _added)
      qv_add_folder(${_d} ${ARGN})
    endif()
  endforeach()
endfunction()

# The programs and libraries defined in the folders added so far below
# ${root} (relative to the project).
function(qv_folder_targets root out)
  set(_found)
  get_property(_added GLOBAL PROPERTY QV_ADDED_FOLDERS)
  foreach(_folder IN LISTS _added)
    if(NOT _folder MATCHES "^${root}/")
      continue()
    endif()
    get_directory_property(_targets DIRECTORY ${PROJECT_SOURCE_DIR}/${_folder} BUILDSYSTEM_TARGETS)
    foreach(_t IN LISTS _targets)
      get_target_property(_type ${_t} TYPE)
      if(_type MATCHES "EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY")
        list(APPEND _found ${_t})
      endif()
    endforeach()
  endforeach()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

# Unity builds (QV_UNITY): a target's .cpp files are compiled in batches of
# about QV_UNITY_BATCH, each batch one generated file that includes them.
# The generated file names its sources relative to the clone (found through
# the clone's folder on the include path, which the compiler cache sees as
# relative), so a clone in any folder hits the same cache entries. A source
# with options of its own (COMPILE_OPTIONS, COMPILE_DEFINITIONS) or marked
# SKIP_UNITY_BUILD_INCLUSION is compiled alone. The batches are made when
# the folder's CMakeLists.txt has been read, so properties set after the
# target was added count.
function(qv_unity target)
  if(QV_UNITY)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _qv_unity_apply [[${target}]])")
  endif()
endfunction()

function(_qv_unity_apply target)
  get_target_property(_sources ${target} SOURCES)
  set(_batched)
  set(_kept)
  foreach(_s IN LISTS _sources)
    get_filename_component(_abs ${_s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set(_alone FALSE)
    if(NOT _abs MATCHES "\\.cpp$")
      set(_alone TRUE)
    else()
      foreach(_prop COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS SKIP_UNITY_BUILD_INCLUSION GENERATED)
        get_source_file_property(_v ${_s} ${_prop})
        if(_v)
          set(_alone TRUE)
        endif()
      endforeach()
      file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_abs})
      if(_rel MATCHES "^\\.\\.")
        set(_alone TRUE)
      endif()
    endif()
    if(_alone)
      list(APPEND _kept ${_s})
    else()
      list(APPEND _batched ${_rel})
    endif()
  endforeach()
  list(LENGTH _batched _n)
  if(_n LESS 2)
    return()
  endif()
  # Batches of even size: ceil(n / QV_UNITY_BATCH) of them.
  math(EXPR _count "(${_n} + ${QV_UNITY_BATCH} - 1) / ${QV_UNITY_BATCH}")
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/unity)
  set(_units)
  math(EXPR _last "${_count} - 1")
  foreach(_b RANGE ${_last})
    set(_text_${_b} "// Generated: sources of ${target} compiled together.\n")
  endforeach()
  set(_i 0)
  foreach(_rel IN LISTS _batched)
    math(EXPR _b "${_i} * ${_count} / ${_n}")
    string(APPEND _text_${_b} "#include \"${_rel}\"\n")
    math(EXPR _i "${_i} + 1")
  endforeach()
  foreach(_b RANGE ${_last})
    set(_unit ${_dir}/${target}_${_b}.cpp)
    file(CONFIGURE OUTPUT ${_unit} CONTENT "${_text_${_b}}" @ONLY)
    list(APPEND _units ${_unit})
  endforeach()
  set_source_files_properties(${_units} PROPERTIES INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR})
  set_property(TARGET ${target} PROPERTY SOURCES ${_units} ${_kept})
endfunction()

# qv_library(<name> [DORMANT] [PUBLIC_DEPS ...] [DEPS ...] [SOURCES ...])
# A static library of every .cpp in the current folder (or the given SOURCES).
# Includes are rooted at src/: #include "QVLib/Util/Log.h".
# DORMANT marks a library that is built and tested but whose components the
# programs never make: only other dormant libraries and tests may use it
# (scripts/check_layering.py). Such a target carries the property QV_DORMANT,
# and the global property QV_DORMANT_TARGETS lists them all.
function(qv_library name)
  cmake_parse_arguments(A "DORMANT" "" "PUBLIC_DEPS;DEPS;SOURCES" ${ARGN})
  if(A_DORMANT)
    set_property(GLOBAL APPEND PROPERTY QV_DORMANT_TARGETS ${name})
  endif()
  if(A_SOURCES)
    set(_src ${A_SOURCES})
  else()
    file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(_src)
    # The folder's headers are listed too, so moc finds the Qt classes they
    # declare; they compile nothing of their own.
    file(GLOB _hdr CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    list(APPEND _src ${_hdr})
  endif()
  if(NOT _src)
    # A folder whose sources are still to come: headers only for now.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${A_PUBLIC_DEPS} ${A_DEPS})
    set_target_properties(${name} PROPERTIES QV_DORMANT "${A_DORMANT}")
    return()
  endif()
  add_library(${name} STATIC ${_src})
  set_target_properties(${name} PROPERTIES QV_DORMANT "${A_DORMANT}")
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_DEPS})
  qv_automoc_if_qt(${name} ${A_PUBLIC_DEPS} ${A_DEPS})
  qv_unity(${name})
endfunction()

# Runs moc only on targets that link Qt, so the recorder's targets build as
# before and Qt's generators cost nothing there.
function(qv_automoc_if_qt target)
  foreach(_dep IN LISTS ARGN)
    if(_dep MATCHES "^Qt6::")
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
      return()
    endif()
  endforeach()
endfunction()

# The folders tests read their data from, handed over when they run (see
# tests/support/TestPaths.h): no compile line names a folder of the clone.
set(QV_TEST_PATHS_ENV
    "QV_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;QV_SOURCE_DIR=${PROJECT_SOURCE_DIR};QV_BINARY_DIR=${PROJECT_BINARY_DIR}")

# qv_use_test_paths(<target>): QV_TEST_DATA, QV_SOURCE_DIR and QV_BINARY_DIR
# for a test, benchmark or fuzz target, looked up at run time.
function(qv_use_test_paths target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE -include support/TestPaths.h)
endfunction()

# qv_set_test_environment(<test> [labels...]): a test added with add_test gets
# TZ, its labels and the folders, as qv_test's tests do.
function(qv_set_test_environment test)
  string(REPLACE ";" "," _names "${ARGN}")
  set_tests_properties(${test} PROPERTIES LABELS "${ARGN}"
                       ENVIRONMENT "TZ=UTC;QV_TEST_LABELS=${_names};${QV_TEST_PATHS_ENV}")
endfunction()

# qv_test(<name> LIBS ... [LABELS ...] [PEER_TESTS <regex>...] [SOURCES ...] [THREADS] [QT_APPLICATION [XVFB]])
# THREADS marks a program that starts threads (label "threads").
# SERIAL_TESTS (regular expressions of full test names) run alone.
# BUSY_TESTS (likewise) keep about two cores busy (encoders, whole recorders):
# ctest counts each as two jobs (PROCESSORS), so the waiting tests can run
# with more jobs than cores without starving one another.
# QT_APPLICATION gives the tests a QApplication (offscreen); XVFB runs them on
# a display of their own (tests/support/on_display.sh), where windows are
# drawn as on screen.
# One GoogleTest executable of every .cpp in the current folder. Tests see
# QV_TEST_DATA (tests/data), QV_SOURCE_DIR and run with TZ=UTC.
# Each test carries LABELS ("unit" when none is given); a test whose full
# name (Suite.Name) matches one of the PEER_TESTS regular expressions carries
# "peer" too, and "unit" no more. Tests see their labels in QV_TEST_LABELS,
# which QV_REQUIRE_PEER (tests/support/Peers.h) checks.
# The compile options every test program shares with its main, so that it
# reuses the main's precompiled header.
function(qv_test_compile_options name main)
  target_compile_options(${name} PRIVATE -fPIC ${QV_TEST_COMPILE_OPTIONS})
  # GCC 12 loses the system-header mark of the standard library's inlined
  # string copies when they come from a precompiled header, and its known
  # false array-bounds and string-overflow warnings on std::string then
  # surface in tests; the libraries keep these warnings.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
                                           -Wno-restrict)
  endif()
  target_precompile_headers(${name} REUSE_FROM ${main})
endfunction()

function(qv_test name)
  cmake_parse_arguments(A "QT_APPLICATION;XVFB;THREADS" "TIMEOUT" "LIBS;LABELS;SOURCES;PEER_TESTS;SERIAL_TESTS;BUSY_TESTS" ${ARGN})
  if(A_SOURCES)
    set(_src ${A_SOURCES})
  else()
    file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT _src)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${_src})
  # A test program is built by default even in a folder that is not (a
  # benchmark's own test among the benchmarks).
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL FALSE)
  qv_unity(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock)
  if(A_QT_APPLICATION)
    # Widgets need a QApplication: this main makes one (offscreen unless a
    # display is chosen) before the tests run.
    target_link_libraries(${name} PRIVATE qv_qt_test_main Qt6::Widgets Qt6::Gui Qt6::Core)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    if(A_XVFB)
      # gtest_discover_tests runs the program, to list and to run its tests,
      # through this launcher: an Xvfb server of its own, which picks a free
      # display itself, so tests that start together never race for one.
      set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
          "${PROJECT_SOURCE_DIR}/tests/support/on_display.sh;1280x1024x24;--;/usr/bin/env;QT_QPA_PLATFORM=xcb")
    endif()
  else()
    target_link_libraries(${name} PRIVATE qv_test_main)
    qv_automoc_if_qt(${name} ${A_LIBS})
  endif()
  # The test paths header comes with the precompiled header (tests/support).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(A_QT_APPLICATION)
    qv_test_compile_options(${name} qv_qt_test_main)
  else()
    qv_test_compile_options(${name} qv_test_main)
  endif()
  # moc's collection file is empty in most tests (no class of their own has
  # signals); loading the precompiled header would cost it a second.
  get_target_property(_automoc ${name} AUTOMOC)
  if(_automoc)
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  if(A_LABELS)
    set(_labels ${A_LABELS})
  else()
    set(_labels unit)
  endif()
  # "threads": the program starts threads, so ThreadSanitizer runs it. The
  # plain run fails a program that starts one without it (ThreadGuard.h).
  if(A_THREADS)
    list(APPEND _labels threads)
  endif()
  # The sanitizer stages leave out the tests that wait on real peers or real
  # time; a program of such tests alone need not be built there.
  if(NOT "peer" IN_LIST _labels AND NOT "slow" IN_LIST _labels)
    add_dependencies(qv_tests_sanitized ${name})
    if(A_THREADS)
      add_dependencies(qv_tests_threads ${name})
    endif()
  endif()
  # Discovered when ctest runs, not at each link: a link stays a link, and
  # a build that ends in a failed link costs no test run.
  # The time limit is also the cost: with several tests at once, ctest
  # starts the long ones first, so none is left to run alone at the end.
  gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      PROPERTIES TIMEOUT ${A_TIMEOUT} COST ${A_TIMEOUT})
  # gtest_discover_tests passes PROPERTIES on as single values, so the labels
  # and the environment that names them are set here, once ctest has read
  # the discovered tests (${name}_TESTS). A test of PEER_TESTS gains "peer"
  # (and loses "unit").
  string(REPLACE ";" "|" _peer_regex "${A_PEER_TESTS}")
  string(REPLACE ";" "|" _serial_regex "${A_SERIAL_TESTS}")
  string(REPLACE ";" "|" _busy_regex "${A_BUSY_TESTS}")
  set(_labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(GENERATE OUTPUT ${_labels_file} CONTENT
"# A program a stage did not build (a sanitizer stage builds only what it
# runs) stands as one test that carries the program's labels, so the same
# label filter leaves it out.
if(NOT EXISTS \"$<TARGET_FILE:${name}>\")
  set_tests_properties(${name}_NOT_BUILT PROPERTIES LABELS \"${_labels}\")
endif()
foreach(_test IN LISTS ${name}_TESTS)
  set(_labels ${_labels})
  if(NOT \"${_peer_regex}\" STREQUAL \"\" AND _test MATCHES \"^(${_peer_regex})$\")
    list(REMOVE_ITEM _labels unit)
    list(APPEND _labels peer)
    list(REMOVE_DUPLICATES _labels)
  endif()
  # A test that measures how long the service pauses runs alone: beside
  # other tests it would measure the machine's load.
  if(NOT \"${_serial_regex}\" STREQUAL \"\" AND _test MATCHES \"^(${_serial_regex})$\")
    set_tests_properties(\"\${_test}\" PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(NOT \"${_busy_regex}\" STREQUAL \"\" AND _test MATCHES \"^(${_busy_regex})$\")
    set_tests_properties(\"\${_test}\" PROPERTIES PROCESSORS 2)
  endif()
  string(REPLACE \";\" \",\" _names \"\${_labels}\")
  set_tests_properties(\"\${_test}\" PROPERTIES LABELS \"\${_labels}\"
                       ENVIRONMENT \"TZ=UTC;QV_TEST_LABELS=\${_names};${QV_TEST_PATHS_ENV}\")
  # ctest takes any output with a skip mark as skipped, even from a program
  # that failed (a suite whose SetUpTestSuite failed marks its tests
  # skipped); under CI nothing may skip, so the exit status decides.
  if(\"\$ENV{CI}\" MATCHES \"^(true|1)$\")
    set_tests_properties(\"\${_test}\" PROPERTIES SKIP_REGULAR_EXPRESSION \"^QV: no skip under CI$\")
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_labels_file})
endfunction()

# qv_fuzz(<name> SOURCES ... LIBS ... CORPUS <dir>)
# A fuzz target defining LLVMFuzzerTestOneInput. With QV_LIBFUZZER (clang) it
# is a real libFuzzer binary; otherwise it links a small driver that replays
# files. Either way ctest replays the seed corpus.
function(qv_fuzz name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT A_CORPUS)
    set(A_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  endif()
  if(QV_LIBFUZZER)
    add_executable(${name} ${A_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(_args -runs=0 ${A_CORPUS})
  else()
    add_executable(${name} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/common/ReplayMain.cpp)
    set(_args ${A_CORPUS})
  endif()
  # fuzz/ too, for the targets' shared helpers in fuzz/common.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/fuzz)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  qv_use_test_paths(${name})
  # The replays run under both sanitizers, as the test programs do.
  add_dependencies(qv_tests_sanitized ${name})
  add_dependencies(qv_tests_threads ${name})
  add_test(NAME fuzz_replay.${name} COMMAND ${name} ${_args})
  set_tests_properties(fuzz_replay.${name} PROPERTIES TIMEOUT 120)
  qv_set_test_environment(fuzz_replay.${name} fuzz threads)
endfunction()

# qv_bench(<name> SOURCES ... LIBS ...): a Google Benchmark program (not a test).
function(qv_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${A_SOURCES})
  qv_unity(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
  qv_use_test_paths(${name})
endfunction()
