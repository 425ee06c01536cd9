// Runs an ONNX model with ONNX Runtime on the CPU for one or more input data
// files (the brelo text format, channels-last 1 x 256 x 256 x 3) and prints
// the outputs "Softmax" as one JSON list of lists.
// usage: node run_ort.js MODEL INPUT...   (BRELO_ORT_MODULE: path of onnxruntime-node)
"use strict";
const fs = require("fs");
const ort = require(process.env.BRELO_ORT_MODULE || "onnxruntime-node");

function readInput(path) {
  const tokens = fs.readFileSync(path, "utf8").split(/\s+/).filter((t) => t.length > 0);
  const count = 256 * 256 * 3;
  if (tokens.length < count) throw new Error(path + " holds " + tokens.length + " numbers, " + count + " are needed");
  const values = new Float32Array(count);
  for (let i = 0; i < count; ++i) values[i] = parseFloat(tokens[i]);
  return values;
}

async function main() {
  const [model, ...inputs] = process.argv.slice(2);
  const session = await ort.InferenceSession.create(model, { executionProviders: ["cpu"], intraOpNumThreads: 1 });
  const results = [];
  for (const path of inputs) {
    const feeds = { input_2: new ort.Tensor("float32", readInput(path), [1, 256, 256, 3]) };
    const out = await session.run(feeds);
    results.push(Array.from(out.Softmax.data));
  }
  process.stdout.write(JSON.stringify(results) + "\n");
}

main().catch((e) => {
  process.stderr.write("Error: " + e.message + "\n");
  process.exit(1);
});
