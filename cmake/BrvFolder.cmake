# brv_folder(<target> <label> [OBJECT|STATIC] [DIR <folder>] LIBS <libs...> [TEST_LIBS <libs...>])
# Builds every *.cpp of the folder (default: the current source folder) except *_test.cpp into
# <target>, and every *_test.cpp into one test program <target>_tests registered with ctest under
# <label>, run in the folder. New files are picked up automatically on the next build.
function(brv_folder target label kind)
  cmake_parse_arguments(ARG "" "DIR" "LIBS;TEST_LIBS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  file(GLOB tests CONFIGURE_DEPENDS "${ARG_DIR}/*_test.cpp")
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
      WORKING_DIRECTORY "${ARG_DIR}"
      PROPERTIES LABELS ${label} ENVIRONMENT "BRV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endif()
endfunction()

# vdb_folder(<folder> [TEST_LIBS <libs...>])
# One engine folder, given as its path under dbengine/ ("storage/btree"): the object library
# vdb_<folder with '_' for '/'>, whose objects join the engine library vdb, and its test program under
# the ctest label dbengine-<folder with '-' for '/'>. Engine tests link vdb, the table layer's test
# storage and SQLite (the peer of many of them). A new engine folder is one call.
function(vdb_folder folder)
  cmake_parse_arguments(ARG "" "" "TEST_LIBS" ${ARGN})
  string(REPLACE "/" "_" target "vdb_${folder}")
  string(REPLACE "/" "-" label "dbengine-${folder}")
  brv_folder(${target} ${label} OBJECT DIR "${CMAKE_SOURCE_DIR}/dbengine/${folder}"
             LIBS platform ZLIB::ZLIB BZip2::BZip2 ICU::uc ICU::i18n
             TEST_LIBS vdb vdb_table_testing SQLite::SQLite3 ${ARG_TEST_LIBS})
  target_sources(vdb PRIVATE $<TARGET_OBJECTS:${target}>)
endfunction()
