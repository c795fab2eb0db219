# qv_add_test(NAME LABEL <label> [LAN] SOURCES ... [LIBS ...] [WRAPPER cmd...] [MAIN <target>])
#
# Builds a GoogleTest executable and registers each of its tests with CTest.
# Every test process (discovery included) runs inside a private network
# namespace through scripts/isolated; ENVIRONMENT entries are set and WRAPPER
# commands run inside it, before the test binary (for example umockdev-wrapper).
# LAN adds the test LAN to the namespace (scripts/isolated --lan).
set(QV_ISOLATED ${CMAKE_SOURCE_DIR}/scripts/isolated CACHE INTERNAL "")

function(qv_add_test name)
  cmake_parse_arguments(T "LAN" "LABEL;MAIN;TIMEOUT" "SOURCES;LIBS;WRAPPER;ENVIRONMENT" ${ARGN})
  if(NOT T_MAIN)
    set(T_MAIN qv_test_main)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${T_MAIN} GTest::gtest GTest::gmock)
  set(env ${T_ENVIRONMENT})
  if(QV_SANITIZE)
    list(APPEND env "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"
                    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  # The environment travels on the command line (through env), so test
  # discovery gets it too.
  set(emulator ${QV_ISOLATED})
  if(T_LAN)
    list(APPEND emulator --lan)
  endif()
  if(env)
    list(APPEND emulator env ${env})
  endif()
  list(APPEND emulator ${T_WRAPPER})
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
endfunction()
