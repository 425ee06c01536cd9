// ONNX Runtime: the median of session.run over repeated runs on one input,
// after warm-up runs, with intraOpNumThreads THREADS (default 1).
// usage: node ort_bench.js MODEL DATAFILE [RUNS [THREADS]]   (BRELO_ORT_MODULE: path of onnxruntime-node)
"use strict";
const fs = require("fs");
const ort = require(process.env.BRELO_ORT_MODULE || "onnxruntime-node");

async function main() {
  const [model, data, runsText, threadsText] = process.argv.slice(2);
  const runs = Number(runsText || 20);
  const threads = Number(threadsText || 1);
  if (!Number.isInteger(threads) || threads < 1) throw new Error("THREADS must be a whole number, 1 or more");
  const values = Float32Array.from(fs.readFileSync(data, "utf8").split(/\s+/).filter((t) => t).slice(0, 196608), Number);
  const session = await ort.InferenceSession.create(model, {
    executionProviders: ["cpu"],
    intraOpNumThreads: threads,
    interOpNumThreads: 1,
    executionMode: "sequential",
    graphOptimizationLevel: "all",
  });
  const feeds = { input_2: new ort.Tensor("float32", values, [1, 256, 256, 3]) };
  for (let i = 0; i < 3; ++i) await session.run(feeds);
  const times = [];
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    await session.run(feeds);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  process.stdout.write(JSON.stringify({ median_ms: times[Math.floor(times.length / 2)], min_ms: times[0], runs, threads }) + "\n");
}

main().catch((e) => {
  process.stderr.write("Error: " + e.message + "\n");
  process.exit(1);
});
