include(GoogleTest)

# quorral_add_gtest(name SOURCES ... [LIBS ...] [LABELS ...] [ENV ...] [TIMEOUT s]
#                   [PREFIX p])
# One executable; each GoogleTest case becomes a CTest test carrying LABELS,
# its name led by PREFIX when the same cases are registered twice.
# Cases are listed when the tests run (PRE_TEST), so a GUI or network test
# binary is never started at build time.
function(quorral_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT;PREFIX" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  quorral_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/gtest-exec.sh)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    TEST_LIST ${name}_TESTS
    TEST_PREFIX "${T_PREFIX}"
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # gtest_discover_tests flattens list-valued PROPERTIES to their first item,
  # so labels and environment are set by a script that ctest reads after the
  # discovered list.
  set(props "LABELS \"${T_LABELS}\"")
  if(T_ENV)
    string(APPEND props " ENVIRONMENT \"${T_ENV}\"")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_props.cmake)
  file(GENERATE OUTPUT ${script} CONTENT
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ${props})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
