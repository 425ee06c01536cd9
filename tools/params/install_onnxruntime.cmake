# cmake -DDIR=path -P install_onnxruntime.cmake: onnxruntime-node into DIR,
# once; --ignore-scripts keeps npm from downloading GPU libraries.
if(EXISTS ${DIR}/node_modules/onnxruntime-node/package.json)
  return()
endif()
file(MAKE_DIRECTORY ${DIR})
execute_process(COMMAND npm install --ignore-scripts --no-audit --no-fund --prefix ${DIR} onnxruntime-node
                WORKING_DIRECTORY ${DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "npm install onnxruntime-node failed")
endif()
