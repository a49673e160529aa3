# cmake -DDOCUMENT_ROOT=... -DGTA_SA_EXE_DIGEST=... -DOMP_LAUNCHER_EXE_DIGEST=...
#       -DMP_OPEN_LAUNCHER_ZIP_DIGEST=... -P check_digests.cmake
#
# Fails when the sample content that the build generated and the default digest settings disagree, so
# the launch of the sample game never meets a "wrong digest" of its own programs.
set(failures "")
foreach(check "GTA_SA_EXE_DIGEST;launcher-pc/files/gta_sa.exe"
              "OMP_LAUNCHER_EXE_DIGEST;launcher-pc/files/omp-launcher.exe"
              "MP_OPEN_LAUNCHER_ZIP_DIGEST;packages/mp.open.launcher.zip")
  list(GET check 0 setting)
  list(GET check 1 document)
  set(file "${DOCUMENT_ROOT}/${document}")
  if(NOT EXISTS "${file}")
    string(APPEND failures "  ${document}: not generated\n")
    continue()
  endif()
  file(SHA256 "${file}" actual)
  string(TOLOWER "${${setting}}" expected)
  if(NOT actual STREQUAL expected)
    string(APPEND failures "  ${document}: SHA-256 ${actual}, but the default ORLEK_${setting} is ${${setting}}\n")
  else()
    message(STATUS "${document}: ${actual} is the default ORLEK_${setting}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "The sample content and the default digests disagree:\n${failures}"
                      "Update the ORLEK_SAMPLE_* values in config/settings.cmake to the generated digests.")
endif()
