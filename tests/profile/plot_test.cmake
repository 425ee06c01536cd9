# run_benchmark.py --plot writes a PNG: its signature, then an IHDR chunk.
file(REMOVE ${PNG})
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${BUILD} 2 --plot ${PNG} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "run_benchmark.py --plot failed (${status}):\n${out}\n${err}")
endif()
file(READ ${PNG} head LIMIT 16 HEX)
if(NOT head STREQUAL "89504e470d0a1a0a0000000d49484452")
  message(FATAL_ERROR "${PNG} is not a PNG: ${head}")
endif()
file(REMOVE ${PNG})
