# Read by CTest before it runs any test, so that `ctest` alone logs in as the project's scripts
# do (scripts/env.sh): each setting the environment does not give gets the scripts' default.
foreach(setting PGUSER=test PGPASSWORD=test PGDATABASE=test PGCONNECT_TIMEOUT=10)
  string(REPLACE "=" ";" pair "${setting}")
  list(GET pair 0 name)
  list(GET pair 1 value)
  if("$ENV{${name}}" STREQUAL "")
    set(ENV{${name}} "${value}")
  endif()
endforeach()
