"""Developer tools: the vector generator and its reference replayer."""
