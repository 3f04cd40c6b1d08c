# The real product: OrvDll.dll (32-bit, static runtime), the host and trading-application
# stand-ins, and the tests that drive them under Wine.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(ORV_STATIC_LINK -static -static-libgcc -static-libstdc++)

add_library(OrvDll SHARED ${ORV_CORE_SOURCES} src/frame/DllEntry.cpp
  src/platform/win32/platform_win32.cpp ${CMAKE_SOURCE_DIR}/OrvDll.def)
set_target_properties(OrvDll PROPERTIES PREFIX "" OUTPUT_NAME OrvDll)
target_include_directories(OrvDll PRIVATE src)
target_compile_options(OrvDll PRIVATE ${ORV_WARNINGS})
target_compile_definitions(OrvDll PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_options(OrvDll PRIVATE ${ORV_STATIC_LINK} -s)

add_executable(orvhost tools/orvhost/orvhost.cpp)
target_include_directories(orvhost PRIVATE src tools)
target_compile_options(orvhost PRIVATE ${ORV_WARNINGS})
target_link_options(orvhost PRIVATE ${ORV_STATIC_LINK})

file(GLOB ORV_TOOL_DIRS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/*)
foreach(dir ${ORV_TOOL_DIRS})
  get_filename_component(tool ${dir} NAME)
  if(NOT tool STREQUAL "orvhost" AND EXISTS ${dir}/${tool}.cpp)
    add_executable(${tool} ${dir}/${tool}.cpp)
    target_include_directories(${tool} PRIVATE src tools)
    target_compile_options(${tool} PRIVATE ${ORV_WARNINGS})
    target_link_options(${tool} PRIVATE ${ORV_STATIC_LINK})
  endif()
endforeach()

# The market-pass timing program (run by scripts/market.sh, not a test).
add_executable(orvmarket bench/wine/orvmarket.cpp)
target_include_directories(orvmarket PRIVATE src)
target_compile_options(orvmarket PRIVATE ${ORV_WARNINGS})
target_link_options(orvmarket PRIVATE ${ORV_STATIC_LINK})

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

# The conversion and parsing tests again, built for Windows and run under Wine: the same tables
# against mingw's C++ runtime and Windows' own code-page 936 functions.
set(ORV_PORTABLE_TESTS tests/unit/test_convert.cpp tests/unit/test_textparse.cpp tests/unit/test_qualifycode.cpp
  tests/unit/test_number_differential.cpp tests/reference/convert_reference.cpp tests/reference/textparse_reference.cpp)
set(ORV_GTEST_SOURCE /usr/src/googletest/googletest CACHE PATH "GoogleTest sources, built with the cross compiler")
if(EXISTS ${ORV_GTEST_SOURCE}/CMakeLists.txt)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  add_subdirectory(${ORV_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_executable(orv_portable_tests ${ORV_PORTABLE_TESTS} ${ORV_CORE_SOURCES} src/platform/win32/platform_win32.cpp)
  target_include_directories(orv_portable_tests PRIVATE src tests)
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
