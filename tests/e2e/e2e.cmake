# The end-to-end suite (tests/e2e/): one CTest test per road file (roads/*.e2e.ts). They share the sample content
# server (some roads stop and restart it) and run one at a time under one resource lock, while the
# other suites run in parallel beside them.
set(ORLEK_E2E_DIR ${CMAKE_CURRENT_LIST_DIR})
file(GLOB ORLEK_E2E_ROADS CONFIGURE_DEPENDS ${ORLEK_E2E_DIR}/roads/*.e2e.ts)
# Globbed so that a later `npm ci` (which writes this file) makes CMake look again.
file(GLOB ORLEK_E2E_INSTALLED CONFIGURE_DEPENDS ${ORLEK_E2E_DIR}/node_modules/.package-lock.json)

if(ORLEK_NPM AND ORLEK_E2E_INSTALLED)
  set(e2e_env ${ORLEK_NODE_ENV} ORLEK_BUILD_DIR=${CMAKE_BINARY_DIR} ORLEK_LAUNCHER=$<TARGET_FILE:orlek-launcher>)
  foreach(road ${ORLEK_E2E_ROADS})
    get_filename_component(road_file ${road} NAME)
    string(REGEX REPLACE "\\.e2e\\.ts$" "" road_name ${road_file})
    add_test(NAME e2e_${road_name}
             COMMAND ${e2e_env} ${ORLEK_E2E_DIR}/node_modules/.bin/vitest run roads/${road_file}
             WORKING_DIRECTORY ${ORLEK_E2E_DIR})
    set_tests_properties(e2e_${road_name} PROPERTIES TIMEOUT 900 RESOURCE_LOCK orlek_sample_server)
  endforeach()
  # The harness and the roads type-check, as later roads add to them.
  add_test(NAME e2e_typecheck COMMAND ${ORLEK_NODE_ENV} ${ORLEK_NPM} run --silent typecheck
           WORKING_DIRECTORY ${ORLEK_E2E_DIR})
  set_tests_properties(e2e_typecheck PROPERTIES TIMEOUT 300)
else()
  # A missing install fails loudly rather than skipping the window's tests.
  add_test(NAME e2e_not_installed
           COMMAND ${CMAKE_COMMAND} -E echo "the end-to-end tests' packages are not installed: run scripts/setup")
  set_tests_properties(e2e_not_installed PROPERTIES WILL_FAIL TRUE)
endif()
