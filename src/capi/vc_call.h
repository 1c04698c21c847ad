/* The JSON call surface of vellumcrest_core: every public function of the Python module,
   callable from C (or any language with a C FFI) with the arguments and results written
   in the value encoding of the known-answer vectors (docs/VECTORS.md, "Values"):

     text            "..."                   bytes              {"hex": "00ff"}
     integer         12, 18446744073709551615 (no '.' or exponent)
     double          0.5, 1e-07, -0.0        non-finite double  {"float": "nan" | "inf" | "-inf"}
     bool, None      true, false, null       list               [ ... ]
     list of doubles {"floats": "<base64 of little-endian binary64>"}
     dict (result)   {"dict": { ... }}
     LshHasher       as an argument {"lsh_hasher": {"seed": {"hex": ...}, "dims": d, "n_tables": t, "n_bits": b}}
                     as a result    {"lsh_hasher": {"tables": t, "bits": b, "dimensions": d}}

   A call converts its arguments with the Python module's own rules and fails with the
   exception the module raises for the same arguments: its class name ("ValueError",
   "TypeError", "OverflowError", "RuntimeError", "MemoryError", "InternalError",
   "AttributeError" for a name the module does not have) and exactly its message. A call
   whose texts are not JSON, or not in the encoding above, fails with "ValueError" and a
   message that starts with "vc_call: ".

   The library keeps no state between calls and may be called from any number of threads
   at once. */
#ifndef VELLUMCREST_VC_CALL_H
#define VELLUMCREST_VC_CALL_H

#if defined(_WIN32)
#if defined(VC_CALL_BUILDING)
#define VC_CALL_API __declspec(dllexport)
#else
#define VC_CALL_API __declspec(dllimport)
#endif
#else
#define VC_CALL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Calls one public function ("LshHasher" and "LshHasher.hash" included) with positional
   arguments (a JSON array) and keyword arguments (a JSON object, or NULL), both in the
   encoding above. Returns a NUL-terminated JSON text that the caller releases with
   vc_free: {"result": <value>} or {"error": {"type": "ValueError", "message": "..."}}.
   Returns NULL only when memory for the answer cannot be had. `name` and `args_json`
   must not be NULL. */
VC_CALL_API char *vc_call(const char *name, const char *args_json, const char *kwargs_json);

/* Releases a text returned by vc_call (NULL is allowed). */
VC_CALL_API void vc_free(char *text);

#ifdef __cplusplus
}
#endif

#endif /* VELLUMCREST_VC_CALL_H */
