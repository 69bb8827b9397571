# brv_folder(<target> <label> [OBJECT|STATIC] LIBS <libs...>)
# Builds every *.cpp of the current folder except *_test.cpp into <target>, and every *_test.cpp into
# one test program <target>_tests registered with ctest under <label>. New files are picked up
# automatically on the next build.
function(brv_folder target label kind)
  cmake_parse_arguments(ARG "" "" "LIBS;TEST_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  if(NOT srcs)
    set(srcs "${CMAKE_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  add_library(${target} ${kind} ${srcs})
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
  if(BRV_TESTS AND tests)
    add_executable(${target}_tests ${tests})
    if(kind STREQUAL "OBJECT")
      # Object libraries reach their tests through the library that collects them (TEST_LIBS).
      target_link_libraries(${target}_tests PRIVATE ${ARG_TEST_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    else()
      target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    endif()
    gtest_discover_tests(${target}_tests
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
      PROPERTIES LABELS ${label} ENVIRONMENT "BRV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endif()
endfunction()
