# cmake -DDIR=path -DVERSION=x.y.z -DNPM=program -P install_onnxruntime.cmake: that version
# of onnxruntime-node into DIR, once. --ignore-scripts keeps npm from
# downloading GPU libraries; the CPU library ships in the package. The
# version is pinned so that every machine compares with the same runtime.
set(package ${DIR}/node_modules/onnxruntime-node/package.json)
if(EXISTS ${package})
  file(READ ${package} installed)
  if(installed MATCHES "\"version\": \"${VERSION}\"")
    return()
  endif()
endif()
file(MAKE_DIRECTORY ${DIR})
execute_process(COMMAND ${NPM} install --ignore-scripts --no-audit --no-fund --prefix ${DIR} onnxruntime-node@${VERSION}
                WORKING_DIRECTORY ${DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "npm install onnxruntime-node@${VERSION} failed")
endif()
