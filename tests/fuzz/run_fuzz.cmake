# Runs one fuzz target as a test: every kept crash input once, then random
# input for a bounded time, grown from the seeds and the kept inputs. The
# corpus it grows is thrown away; a new crash input is left in ARTIFACTS.
#   cmake -DFUZZER=... -DNAME=... -DSECONDS=... -DSEEDS=... -DREGRESSIONS=...
#         -DARTIFACTS=... -P run_fuzz.cmake
file(MAKE_DIRECTORY "${ARTIFACTS}")
file(GLOB kept LIST_DIRECTORIES false "${REGRESSIONS}/*")
if(kept)
  list(SORT kept)
  execute_process(COMMAND "${FUZZER}" "-artifact_prefix=${ARTIFACTS}/" ${kept} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "fuzz_${NAME}: a kept crash input fails again (${status})")
  endif()
endif()

if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(tmp "$ENV{TMPDIR}")
else()
  set(tmp /tmp)
endif()
string(RANDOM LENGTH 12 suffix)
set(corpus "${tmp}/fuzz-${NAME}-${suffix}")
file(MAKE_DIRECTORY "${corpus}")

set(inputs "${corpus}" "${SEEDS}")
if(IS_DIRECTORY "${REGRESSIONS}")
  list(APPEND inputs "${REGRESSIONS}")
endif()
execute_process(COMMAND "${FUZZER}" -max_total_time=${SECONDS} -timeout=10 -print_final_stats=1
                        "-artifact_prefix=${ARTIFACTS}/" ${inputs}
                RESULT_VARIABLE status)
file(REMOVE_RECURSE "${corpus}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "fuzz_${NAME}: failed (${status}); keep the input it left in ${ARTIFACTS} "
                      "in tests/fuzz/regressions/${NAME}/")
endif()
