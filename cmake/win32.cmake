# The real product: OrvDll.dll (32-bit, static runtime), the host and trading-application
# stand-ins, and the tests that drive them under Wine.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(ORV_STATIC_LINK -static -static-libgcc -static-libstdc++)
# Float and double arithmetic in SSE2 registers, which every processor that runs a supported
# Windows has: each step is rounded to its type, whatever the caller's x87 precision and whatever
# the compiler keeps in registers. Only long double still uses the x87, whose precision the
# export frame sets.
set(ORV_FLOAT_OPTIONS -msse2 -mfpmath=sse)

# Reproducible binaries: the same sources give the same bytes in any folder and at any time. No
# link timestamp in the PE headers, and no source or build folder in the code (__FILE__ and the
# like); the build folder's map comes last so that it wins inside the source folder.
enable_language(RC)
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.;-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>")
add_link_options(-Wl,--no-insert-timestamp)

# The DLL brings its own threads primitives for the C++ run-time (runtime_win32.cpp); the link
# map shows that no threads library is linked besides (check_runtime.py).
add_library(OrvDll SHARED ${ORV_CORE_SOURCES} src/frame/DllEntry.cpp
  src/platform/win32/platform_win32.cpp src/platform/win32/runtime_win32.cpp ${CMAKE_SOURCE_DIR}/OrvDll.def)
set_target_properties(OrvDll PROPERTIES PREFIX "" OUTPUT_NAME OrvDll)
target_include_directories(OrvDll PRIVATE src)
target_compile_options(OrvDll PRIVATE ${ORV_WARNINGS} ${ORV_FLOAT_OPTIONS})
target_compile_definitions(OrvDll PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_options(OrvDll PRIVATE ${ORV_STATIC_LINK} -s -Wl,-Map,${CMAKE_BINARY_DIR}/OrvDll.map)

add_executable(orvhost tools/orvhost/orvhost.cpp)
target_include_directories(orvhost PRIVATE src tools)
target_compile_options(orvhost PRIVATE ${ORV_WARNINGS} ${ORV_FLOAT_OPTIONS})
target_link_libraries(orvhost PRIVATE psapi)
target_link_options(orvhost PRIVATE ${ORV_STATIC_LINK})

file(GLOB ORV_TOOL_DIRS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/*)
foreach(dir ${ORV_TOOL_DIRS})
  get_filename_component(tool ${dir} NAME)
  if(NOT tool STREQUAL "orvhost" AND EXISTS ${dir}/${tool}.cpp)
    add_executable(${tool} ${dir}/${tool}.cpp)
    target_include_directories(${tool} PRIVATE src tools)
    target_compile_options(${tool} PRIVATE ${ORV_WARNINGS} ${ORV_FLOAT_OPTIONS})
    target_link_options(${tool} PRIVATE ${ORV_STATIC_LINK})
  endif()
endforeach()

# The shipped binaries: a version resource (compiled by windres on its own, so that no C++ option
# reaches it), the version for --version, and no symbol table.
function(orv_release_binary target filename filetype description description_zh)
  set(ORV_RC_DESCRIPTION_ZH ${description_zh})
  set(ORV_RC_FILENAME ${filename})
  set(ORV_RC_INTERNAL_NAME ${target})
  set(ORV_RC_FILETYPE ${filetype})
  set(ORV_RC_DESCRIPTION ${description})
  configure_file(${CMAKE_SOURCE_DIR}/res/version.rc.in ${CMAKE_BINARY_DIR}/res/${target}.rc @ONLY)
  add_library(${target}_version OBJECT ${CMAKE_BINARY_DIR}/res/${target}.rc)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_version>)
  target_compile_definitions(${target} PRIVATE ORV_VERSION="${PROJECT_VERSION}")
  target_link_options(${target} PRIVATE -s)
  add_test(NAME version.${target} COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/wine/check_version.py
    $<TARGET_FILE:${target}> --cmakelists ${CMAKE_SOURCE_DIR}/CMakeLists.txt --filename ${filename}
    --description "${description}" --description-zh "${description_zh}")
  set_tests_properties(version.${target} PROPERTIES LABELS version)
endfunction()
orv_release_binary(OrvDll OrvDll.dll VFT_DLL "OrvDll formula plug-in for the charting host"
  "OrvDll 行情软件公式插件")
orv_release_binary(orvhost orvhost.exe VFT_APP "OrvDll host stand-in: calls the plug-in's functions as the charting host does"
  "OrvDll 试用工具：像行情软件那样调用插件的函数")
orv_release_binary(orvtrader orvtrader.exe VFT_APP "OrvDll trading-application stand-in: logs the commands it receives"
  "OrvDll 试用工具：扮演自动交易程序，记录收到的命令")
# The check tool links the plug-in's own code: its path rules, store files, settings, journal,
# window test and snapshot reader.
target_sources(orvctl PRIVATE ${ORV_CORE_SOURCES} src/platform/win32/platform_win32.cpp)
target_compile_definitions(orvctl PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(orvctl PRIVATE version)
orv_release_binary(orvctl orvctl.exe VFT_APP "OrvDll check tool: what is wrong with the plug-in, and its pause switch"
  "OrvDll 检查工具：插件哪里有问题，以及它的暂停开关")
# The market-pass timing program (run by scripts/market.sh, not a test).
# It links the library's own number texts and code rules for its text floor.
add_executable(orvmarket bench/wine/orvmarket.cpp src/frame/convert.cpp src/frame/textparse.cpp src/frame/QualifyCode.cpp
  src/platform/win32/platform_win32.cpp)
target_compile_definitions(orvmarket PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
target_compile_options(orvmarket PRIVATE ${ORV_FLOAT_OPTIONS})
target_include_directories(orvmarket PRIVATE src)
target_compile_options(orvmarket PRIVATE ${ORV_WARNINGS})
target_link_options(orvmarket PRIVATE ${ORV_STATIC_LINK})
# The attach and per-operation timing of big store layouts (run by scripts/attachbench.sh, not a
# test); the library's code rules give the floor its keys.
add_executable(orvattach bench/wine/orvattach.cpp src/frame/convert.cpp src/frame/textparse.cpp src/frame/QualifyCode.cpp
  src/platform/win32/platform_win32.cpp)
target_compile_definitions(orvattach PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
target_compile_options(orvattach PRIVATE ${ORV_FLOAT_OPTIONS} ${ORV_WARNINGS})
target_include_directories(orvattach PRIVATE src)
target_link_libraries(orvattach PRIVATE psapi)
target_link_options(orvattach PRIVATE ${ORV_STATIC_LINK})

# Tests under Wine: one CTest test per test case of the Python drivers.
set(ORV_WINE_ENV
  ORV_BUILD_DIR=${CMAKE_BINARY_DIR}
  ORV_SOURCE_DIR=${CMAKE_SOURCE_DIR}
  WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
  OBJDUMP=i686-w64-mingw32-objdump)

add_test(NAME wine.prefix COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/wine/winebench.py --make-prefix)
set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wineprefix LABELS wine ENVIRONMENT "${ORV_WINE_ENV}")

execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/wine/run.py --list
  OUTPUT_VARIABLE ORV_WINE_CASES RESULT_VARIABLE ORV_LIST_RC)
if(NOT ORV_LIST_RC EQUAL 0)
  message(FATAL_ERROR "tests/wine/run.py --list failed")
endif()
string(REPLACE "\n" ";" ORV_WINE_CASES "${ORV_WINE_CASES}")
foreach(case ${ORV_WINE_CASES})
  if(case STREQUAL "")
    continue()
  endif()
  add_test(NAME wine.${case} COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/wine/run.py ${case})
  # Windows and named objects are shared by everything in one Wine prefix: one test at a time.
  set_tests_properties(wine.${case} PROPERTIES FIXTURES_REQUIRED wineprefix LABELS wine
    RESOURCE_LOCK wineprefix TIMEOUT 300 ENVIRONMENT "${ORV_WINE_ENV}")
endforeach()

add_test(NAME exports.table COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/wine/check_exports.py
  $<TARGET_FILE:OrvDll> ${CMAKE_SOURCE_DIR}/OrvDll.def)
set_tests_properties(exports.table PROPERTIES LABELS exports ENVIRONMENT "${ORV_WINE_ENV}")
add_test(NAME exports.runtime COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/wine/check_runtime.py
  ${CMAKE_BINARY_DIR}/OrvDll.map)
set_tests_properties(exports.runtime PROPERTIES LABELS exports)

# The conversion, parsing, record-list and float-rule tests again, built for Windows and run under
# Wine: the same tables against mingw's C++ runtime, the DLL's float options, the x87 and Windows'
# own code-page 936 functions.
set(ORV_PORTABLE_TESTS tests/unit/test_convert.cpp tests/unit/test_textparse.cpp tests/unit/test_qualifycode.cpp
  tests/unit/test_float_rules.cpp tests/unit/test_store_index.cpp tests/unit/test_place_table.cpp
  tests/unit/test_bytes.cpp tests/unit/test_lock.cpp tests/unit/test_upper.cpp
  tests/unit/test_number_differential.cpp tests/unit/test_record_list_differential.cpp
  tests/reference/convert_reference.cpp tests/reference/textparse_reference.cpp tests/reference/record_list_reference.cpp
  tests/reference/qualify_reference.cpp)
set(ORV_GTEST_SOURCE /usr/src/googletest/googletest CACHE PATH "GoogleTest sources, built with the cross compiler")
if(EXISTS ${ORV_GTEST_SOURCE}/CMakeLists.txt)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  add_subdirectory(${ORV_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_executable(orv_portable_tests ${ORV_PORTABLE_TESTS} ${ORV_CORE_SOURCES} src/platform/win32/platform_win32.cpp)
  target_include_directories(orv_portable_tests PRIVATE src tests)
  target_compile_options(orv_portable_tests PRIVATE ${ORV_FLOAT_OPTIONS})
  target_compile_definitions(orv_portable_tests PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_libraries(orv_portable_tests PRIVATE gtest gtest_main)
  target_link_options(orv_portable_tests PRIVATE ${ORV_STATIC_LINK})
  add_test(NAME wine.portable_unit_tests COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/wine/winebench.py
    --run-exe $<TARGET_FILE:orv_portable_tests> --gtest_brief=1)
  set_tests_properties(wine.portable_unit_tests PROPERTIES FIXTURES_REQUIRED wineprefix LABELS wine
    RESOURCE_LOCK wineprefix TIMEOUT 300 ENVIRONMENT "${ORV_WINE_ENV}")
else()
  message(FATAL_ERROR "GoogleTest sources not found at ${ORV_GTEST_SOURCE} (Debian package googletest)")
endif()

# The fuzz corpora whose targets need no GMP, replayed once under Wine through the targets built
# for Windows (fuzz/replay_main.cpp in place of libFuzzer): the store index and the record list
# against their references as the DLL is compiled.
foreach(name store_index record_list)
  add_executable(orv_fuzz_replay_${name} fuzz/fuzz_${name}.cpp fuzz/replay_main.cpp ${ORV_CORE_SOURCES}
    src/platform/win32/platform_win32.cpp tests/reference/record_list_reference.cpp
    tests/reference/textparse_reference.cpp tests/reference/convert_reference.cpp)
  target_include_directories(orv_fuzz_replay_${name} PRIVATE src tests fuzz tests/unit)
  target_compile_options(orv_fuzz_replay_${name} PRIVATE ${ORV_FLOAT_OPTIONS})
  target_compile_definitions(orv_fuzz_replay_${name} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_options(orv_fuzz_replay_${name} PRIVATE ${ORV_STATIC_LINK})
  add_test(NAME wine.fuzz_replay_${name} COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/wine/winebench.py
    --run-exe $<TARGET_FILE:orv_fuzz_replay_${name}> ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  set_tests_properties(wine.fuzz_replay_${name} PROPERTIES FIXTURES_REQUIRED wineprefix LABELS wine
    TIMEOUT 600 ENVIRONMENT "${ORV_WINE_ENV}" REQUIRED_FILES ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
endforeach()

# One CTest test per case of a Python test script that lists its cases with --list; the names of
# the tests go to out_var.
function(orv_python_cases prefix script out_var)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${script} --list OUTPUT_VARIABLE cases RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${script} --list failed")
  endif()
  string(REPLACE "\n" ";" cases "${cases}")
  set(names "")
  foreach(case ${cases})
    if(NOT case STREQUAL "")
      add_test(NAME ${prefix}.${case} COMMAND ${Python3_EXECUTABLE} ${script} ${case})
      set_tests_properties(${prefix}.${case} PROPERTIES TIMEOUT 300 ENVIRONMENT "${ORV_WINE_ENV}")
      list(APPEND names ${prefix}.${case})
    endif()
  endforeach()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

# The release zip: built twice from two copies of the tree (scripts/package.sh), compared, and its
# content checked, partly under Wine from the unpacked folder.
add_test(NAME package.build_twice COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/package/build_twice.py)
set_tests_properties(package.build_twice PROPERTIES FIXTURES_SETUP packagebuild LABELS package TIMEOUT 1200
  ENVIRONMENT "${ORV_WINE_ENV}")
orv_python_cases(package ${CMAKE_SOURCE_DIR}/tests/package/test_package.py ORV_PACKAGE_TESTS)
set(ORV_PACKAGE_WINE_TESTS ${ORV_PACKAGE_TESTS})
list(FILTER ORV_PACKAGE_TESTS EXCLUDE REGEX "UnderWine")
list(FILTER ORV_PACKAGE_WINE_TESTS INCLUDE REGEX "UnderWine")
set_tests_properties(${ORV_PACKAGE_TESTS} PROPERTIES FIXTURES_REQUIRED packagebuild LABELS package)
set_tests_properties(${ORV_PACKAGE_WINE_TESTS} PROPERTIES FIXTURES_REQUIRED "packagebuild;wineprefix"
  RESOURCE_LOCK wineprefix LABELS "package;wine")

# The Chinese pages carry every fact of their English pages; and the tests of that check.
add_test(NAME docs.facts COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/docs/check_facts.py ${CMAKE_SOURCE_DIR})
set_tests_properties(docs.facts PROPERTIES LABELS docs)
orv_python_cases(docs ${CMAKE_SOURCE_DIR}/tests/docs/test_check_facts.py ORV_DOCS_TESTS)
set_tests_properties(${ORV_DOCS_TESTS} PROPERTIES LABELS docs)
