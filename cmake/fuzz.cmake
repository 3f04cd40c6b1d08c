# The fuzz targets: every fuzz/fuzz_<name>.cpp is a libFuzzer target linked with the core (built
# with coverage instrumentation), the test references and GMP. Each target's committed corpus
# fuzz/corpus/<name>/ is replayed as the CTest test fuzz.<name>; scripts/fuzz.sh runs them for
# longer. A new target needs only its source file and its corpus folder.
set(ORV_FUZZ_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

add_library(orvcore_fuzz STATIC ${ORV_CORE_SOURCES} src/platform/native/platform_native.cpp)
target_include_directories(orvcore_fuzz PUBLIC src tests)
target_compile_options(orvcore_fuzz PUBLIC ${ORV_FUZZ_SANITIZE} PRIVATE -fsanitize=fuzzer-no-link ${ORV_WARNINGS})
target_link_options(orvcore_fuzz PUBLIC ${ORV_FUZZ_SANITIZE})
find_package(Threads REQUIRED)
target_link_libraries(orvcore_fuzz PUBLIC Threads::Threads)

find_library(ORV_GMP gmp REQUIRED)
file(GLOB ORV_REFERENCE_SOURCES CONFIGURE_DEPENDS tests/reference/*.cpp)
file(GLOB ORV_FUZZ_SOURCES CONFIGURE_DEPENDS fuzz/fuzz_*.cpp)
foreach(src ${ORV_FUZZ_SOURCES})
  get_filename_component(target ${src} NAME_WE)
  string(REGEX REPLACE "^fuzz_" "" name ${target})
  add_executable(${target} ${src} ${ORV_REFERENCE_SOURCES})
  target_include_directories(${target} PRIVATE fuzz tests/unit)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer ${ORV_WARNINGS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${target} PRIVATE orvcore_fuzz ${ORV_GMP})
  # Replays the committed corpus once. New inputs would go to the first folder, a scratch one,
  # so the committed corpus is only read.
  set(scratch ${CMAKE_BINARY_DIR}/replay/${name})
  file(MAKE_DIRECTORY ${scratch})
  add_test(NAME fuzz.${name}
    COMMAND ${target} -runs=0 -rss_limit_mb=4096 ${scratch} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600
    REQUIRED_FILES ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
endforeach()
