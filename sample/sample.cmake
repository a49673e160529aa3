# The sample community's content server (sample/): the generator, the document tree it writes into the
# build folder, and nginx's configuration for scripts/sample-server. The build settings' defaults
# (config/settings.cmake) point at this server and name the digests of its programs.

file(GLOB sample_generator_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/generator/*.cpp)
add_executable(orlek-sample-generator ${sample_generator_sources})
target_link_libraries(orlek-sample-generator PRIVATE orlek_core z)
orlek_warnings(orlek-sample-generator)

set(ORLEK_SAMPLE_DIR ${CMAKE_BINARY_DIR}/sample)
set(ORLEK_SAMPLE_INDEX ${ORLEK_SAMPLE_DIR}/sample-index.json)
file(GLOB_RECURSE sample_sources CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_LIST_DIR}/community.json ${CMAKE_CURRENT_LIST_DIR}/programs/*
     ${CMAKE_CURRENT_LIST_DIR}/game/* ${CMAKE_CURRENT_LIST_DIR}/mods/* ${CMAKE_CURRENT_LIST_DIR}/fixtures/*)
add_custom_command(
  OUTPUT ${ORLEK_SAMPLE_INDEX}
  COMMAND orlek-sample-generator ${CMAKE_CURRENT_LIST_DIR} ${ORLEK_SAMPLE_DIR} ${ORLEK_CONTENT_SERVER_URL}
          ${ORLEK_SAMP_DLL_EXPECTED_SIZE}
  DEPENDS orlek-sample-generator ${sample_sources}
  COMMENT "Generating the sample content server"
  VERBATIM)
add_custom_target(sample_content ALL DEPENDS ${ORLEK_SAMPLE_INDEX})

# nginx listens on the content server's own address, which must be a loopback one for the sample.
set(ORLEK_SAMPLE_LISTEN "")
if(ORLEK_CONTENT_SERVER_SCHEME STREQUAL "http")
  if(ORLEK_CONTENT_SERVER_HOST STREQUAL "localhost")
    set(ORLEK_SAMPLE_LISTEN "127.0.0.1:${ORLEK_CONTENT_SERVER_PORT}")
  elseif(ORLEK_CONTENT_SERVER_HOST MATCHES "^127\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
    set(ORLEK_SAMPLE_LISTEN "${ORLEK_CONTENT_SERVER_HOST}:${ORLEK_CONTENT_SERVER_PORT}")
  endif()
endif()
set(ORLEK_SAMPLE_SERVER_DIR ${ORLEK_SAMPLE_DIR}/server)
# The game packages' route, served slowly so that a test can stop the server in mid-download.
set(ORLEK_SAMPLE_PACKAGE_ROUTE "/launcher-pc/game/")
if(ORLEK_SAMPLE_LISTEN)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/nginx.conf.in ${ORLEK_SAMPLE_DIR}/nginx.conf @ONLY)
else()
  file(REMOVE ${ORLEK_SAMPLE_DIR}/nginx.conf)
endif()
# What scripts/sample-server reads: where the server listens, or why it cannot.
file(WRITE ${ORLEK_SAMPLE_DIR}/server.env
     "content_server_url=${ORLEK_CONTENT_SERVER_URL}\nlisten=${ORLEK_SAMPLE_LISTEN}\n")

if(ORLEK_BUILD_TESTS)
  add_test(NAME sample_content_digests
           COMMAND ${CMAKE_COMMAND} -DDOCUMENT_ROOT=${ORLEK_SAMPLE_DIR}/content
                   -DGTA_SA_EXE_DIGEST=${ORLEK_SAMPLE_GTA_SA_EXE_DIGEST}
                   -DOMP_LAUNCHER_EXE_DIGEST=${ORLEK_SAMPLE_OMP_LAUNCHER_EXE_DIGEST}
                   -DMP_OPEN_LAUNCHER_ZIP_DIGEST=${ORLEK_SAMPLE_MP_OPEN_LAUNCHER_ZIP_DIGEST}
                   -P ${CMAKE_CURRENT_LIST_DIR}/check_digests.cmake)
endif()
