/*
 * Implements the Python type LshHasher as a heap type made per module from kSpec, each instance
 * holding a heap-allocated lsh::LshHasher. lsh_new reshapes the tuple and dict arguments into a
 * vectorcall stack, binds them against kParams with the shared binder and converts each slot. It
 * then builds the hasher without the interpreter lock inside guarded and stores it in a freshly
 * allocated object, which lsh_dealloc frees. hash goes through Invoker with the lock released,
 * while the getters read the hasher directly. add_lsh_hasher_type creates the type from the
 * module, so every instance can reach the module and its state.
 */
#include "python/lsh_type.hpp"

#include <structmember.h>

namespace vc::py {

namespace {

// The core operations behind the class, in frame form.
Result<lsh::LshHasher> construct(ByteView seed, std::uint64_t dims, std::uint64_t n_tables, std::uint64_t n_bits) {
  // create checks the seed and sizes; a failure comes back as the Result's error, which lsh_new
  // raises.
  return lsh::LshHasher::create(seed, dims, n_tables, n_bits);
}
Result<std::vector<std::string>> hash(const lsh::LshHasher& h, const std::vector<double>& embedding) {
  return h.hash(std::span<const double>(embedding));
}

// PyType_GetModule returns a borrowed reference to the module the type was made from by
// PyType_FromModuleAndSpec.
PyObject* module_of(PyObject* self) { return PyType_GetModule(Py_TYPE(self)); }

constexpr FixedString kName = "LshHasher";
// The same parameter text appears in kDoc's text signature, so the two must be changed together.
constexpr FixedString kParams = "seed, dims, n_tables=20, n_bits=32";

PyObject* lsh_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* module = PyType_GetModule(type);
  if (!module) return nullptr;
  // Re-shape (args, kwargs) as a vectorcall so the shared binder applies.
  const Py_ssize_t nargs = PyTuple_Size(args);
  const Py_ssize_t nkw = kwargs ? PyDict_Size(kwargs) : 0;
  // Positional values come first, then keyword values at index nargs + k, matching kwnames[k];
  // e.g. LshHasher(s, 384, n_bits=16) gives nargs 2, nkw 1, stack [s, 384, 16] and kwnames
  // ("n_bits",).
  std::vector<PyObject*> stack(static_cast<std::size_t>(nargs + nkw));
  for (Py_ssize_t i = 0; i < nargs; ++i) stack[static_cast<std::size_t>(i)] = PyTuple_GetItem(args, i);
  PyObject* kwnames = nullptr;
  if (nkw > 0) {
    kwnames = PyTuple_New(nkw);
    if (!kwnames) return nullptr;
    Py_ssize_t pos = 0, k = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      // PyDict_Next lends the key but PyTuple_SetItem steals one reference, hence the increment;
      // the values in stack stay borrowed from args and kwargs.
      Py_INCREF(key);
      PyTuple_SetItem(kwnames, k, key);
      stack[static_cast<std::size_t>(nargs + k)] = value;
      ++k;
    }
  }
  using PL = ParamList<kParams>;
  PyObject* slots[PL::size] = {};
  const bool bound = bind_arguments(kName.view(), PL::items.data(), PL::size, stack.data(), nargs, kwnames, slots);
  // kwnames is released on both outcomes; slots still point into args and kwargs, which the caller
  // keeps alive for the whole call.
  Py_XDECREF(kwnames);
  if (!bound) return nullptr;

  using Inv = Invoker<&construct, kName, kParams>;
  ByteView seed;
  std::uint64_t dims = 0, n_tables = 0, n_bits = 0;
  // Stops at the first failed conversion, which has set the exception; conversions read Python
  // objects, so they run with the lock held.
  if (!Inv::convert_one<0>(module, slots[0], seed) || !Inv::convert_one<1>(module, slots[1], dims) ||
      !Inv::convert_one<2>(module, slots[2], n_tables) || !Inv::convert_one<3>(module, slots[3], n_bits))
    return nullptr;

  return guarded(module, [&]() -> PyObject* {
    // Building the hyperplanes is the heavy part: it runs without the lock.
    Result<lsh::LshHasher> built = without_lock([&] { return construct(seed, dims, n_tables, n_bits); });
    if (!built) {
      raise_error(built.error());
      return nullptr;
    }
    // If tp_alloc fails, the hasher is deleted here; otherwise the object owns it until
    // lsh_dealloc.
    auto* hasher = new lsh::LshHasher(std::move(*built));
    // The Limited API exposes no type fields, so tp_alloc and tp_free are fetched with
    // PyType_GetSlot.
    allocfunc alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (!self) {
      delete hasher;
      return nullptr;
    }
    reinterpret_cast<LshHasherObject*>(self)->hasher = hasher;
    return self;
  });
}

void lsh_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // Deleting a null pointer does nothing, so an object whose hasher was never set is still freed.
  delete reinterpret_cast<LshHasherObject*>(self)->hasher;
  freefunc free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  // Every heap-type instance holds a reference to its type; it is dropped last, after tp_free was
  // read from the type.
  Py_DECREF(type);
}

PyObject* lsh_hash(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr FixedString kMethod = "hash";
  static constexpr FixedString kMethodParams = "embedding";
  using PL = ParamList<kMethodParams>;
  PyObject* slots[PL::size] = {};
  if (!bind_arguments(kMethod.view(), PL::items.data(), PL::size, args, nargs, kwnames, slots)) return nullptr;
  PyObject* module = module_of(self);
  if (!module) return nullptr;
  const lsh::LshHasher& h = *reinterpret_cast<LshHasherObject*>(self)->hasher;
  // A skip of 1 means the frame supplies the hasher as hash's first argument, so only embedding
  // comes from Python.
  return Invoker<&hash, kMethod, kMethodParams, 1, Lock::released>::run(module, slots, std::make_index_sequence<PL::size>{}, h);
}

PyObject* get_tables(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(reinterpret_cast<LshHasherObject*>(self)->hasher->tables());
}
PyObject* get_bits(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(reinterpret_cast<LshHasherObject*>(self)->hasher->bits());
}
PyObject* get_dimensions(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(reinterpret_cast<LshHasherObject*>(self)->hasher->dims());
}

// The cast through void(*)(void) matches PyCFunction's slot; "$self, /" makes self positional-only
// for inspect.signature.
PyMethodDef kMethods[] = {
    {"hash", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&lsh_hash)), METH_FASTCALL | METH_KEYWORDS,
     "hash($self, /, embedding)\n--\n\n"
     "Hash an embedding (a list of floats of length `dimensions`, used in double\n"
     "precision) into one bucket identifier (64 hex digits) per table."},
    {nullptr, nullptr, 0, nullptr},
};

// A null setter makes each property read-only.
PyGetSetDef kGetSet[] = {
    {"tables", &get_tables, nullptr, "Number of hash tables.", nullptr},
    {"bits", &get_bits, nullptr, "Number of bits per table.", nullptr},
    {"dimensions", &get_dimensions, nullptr, "Embedding dimensionality.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char kDoc[] =
    "LshHasher(seed, dims, n_tables=20, n_bits=32)\n--\n\n"
    "Locality-sensitive hashing with random hyperplanes.\n\n"
    "Constructed from a seed (bytes, at least 16; the LSH seed of the key set) and\n"
    "the embedding dimensionality; hash() turns an embedding into blind-hashed\n"
    "bucket identifiers, one per table. Instances are immutable; the class cannot\n"
    "be subclassed.";

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&lsh_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&lsh_dealloc)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetSet},
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed; IMMUTABLETYPE forbids setting
// attributes on the type.
PyType_Spec kSpec = {
    "vellumcrest_core.LshHasher",
    static_cast<int>(sizeof(LshHasherObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    kSlots,
};

}  // namespace

int add_lsh_hasher_type(PyObject* module) {
  PyObject* type = PyType_FromModuleAndSpec(module, &kSpec, nullptr);
  if (!type) return -1;
  // PyModule_AddObjectRef does not steal, so on failure the new reference is dropped here; on
  // success it passes to the module state.
  if (PyModule_AddObjectRef(module, "LshHasher", type) < 0) {
    Py_DECREF(type);
    return -1;
  }
  module_state(module)->lsh_hasher_type = type;  // the state keeps the reference
  return 0;
}

}  // namespace vc::py
