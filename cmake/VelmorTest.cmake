# velmor_gtest(<target> SOURCES <files...> LIBS <libs...> [LABELS <labels...>]
#              [RESOURCE_LOCK <resources...>])
# A GoogleTest binary whose cases become CTest tests. Label "core" marks the
# tests that also run in the sanitizer build.
function(velmor_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  if(NOT ARG_LABELS)
    set(ARG_LABELS core)
  endif()
  set(lock_props)
  if(ARG_RESOURCE_LOCK)
    set(lock_props RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}" ${lock_props}
                       ENVIRONMENT "VELMOR_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
                       # A second variable in ENVIRONMENT would be split off as a property name.
                       ENVIRONMENT_MODIFICATION "VELMOR_BUILD_DIR=set:${CMAKE_BINARY_DIR}")
endfunction()
