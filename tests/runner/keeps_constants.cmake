# Fails unless the runner executable holds the server constants that no code of it refers to:
# the header constants and SharedIntMap of the schema, and the global configuration record.
execute_process(COMMAND nm -C "${RUNNER}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${RUNNER}")
endif()
foreach(name stop_process disconnected refresh_calendar SharedIntMap g_global_config keep_account ky_transfer_log)
  if(NOT symbols MATCHES " ${name}(\\[abi:cxx11\\])?\n")
    message(FATAL_ERROR "${name} is not linked into ${RUNNER}")
  endif()
endforeach()
