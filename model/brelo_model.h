#pragma once

// Runs one inference on the data file named by argv[1] and writes dense.out.
// Returns 0 after a run, 2 when the input or the output failed.
int brelo_model(int argc, char** argv);
