// The surface's JSON records in the module (records.hpp).
#include "python/records.hpp"

#include <map>
#include <string>
#include <string_view>

#include "surface/records.hpp"

namespace vc::py {

namespace {

using json::shape::Type;

// A strong reference, released on scope exit.
struct Ref {
  PyObject* p = nullptr;
  Ref() = default;
  explicit Ref(PyObject* o) : p(o) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  // Py_XDECREF ignores null, so a Ref holding a failed call's result releases nothing.
  ~Ref() { Py_XDECREF(p); }
  PyObject* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Returns a new reference, or null with an exception set if the bytes are not valid UTF-8.
PyObject* text(std::string_view s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

struct Builder {
  Builder(const json::shape::Catalogue& c, PyObject* typing_module, PyObject* name)
      : cat(c), typing(typing_module), module_name(name) {}
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  const json::shape::Catalogue& cat;
  PyObject* typing = nullptr;       // borrowed for the builder's life
  PyObject* module_name = nullptr;  // borrowed: the TypedDicts' __module__
  // Caches each record and union so that a type named by several fields or unions is created once;
  // keys view names in the catalogue, which outlives the builder in add_records.
  std::map<std::string_view, PyObject*, std::less<>> built;  // owned: records and unions by name

  // Drops only the cache's references; module attributes hold their own through
  // PyModule_AddObjectRef.
  ~Builder() {
    for (auto& [name, obj] : built) Py_DECREF(obj);
  }

  // E.g. special("Literal", ("a",)) evaluates typing.Literal["a"].
  PyObject* special(const char* name, PyObject* arg) {  // typing.<name>[arg]
    Ref form(PyObject_GetAttrString(typing, name));
    return form ? PyObject_GetItem(form.get(), arg) : nullptr;
  }

  // A new reference to the annotation of a type.
  PyObject* annotation(const Type& t) {
    using K = Type::Kind;
    switch (t.kind) {
      case K::text: return Py_NewRef(reinterpret_cast<PyObject*>(&PyUnicode_Type));
      case K::boolean: return Py_NewRef(reinterpret_cast<PyObject*>(&PyBool_Type));
      case K::bytes: return Py_NewRef(reinterpret_cast<PyObject*>(&PyBytes_Type));
      case K::any: return PyObject_GetAttrString(typing, "Any");
      case K::integer: return Py_NewRef(reinterpret_cast<PyObject*>(&PyLong_Type));
      case K::number: return Py_NewRef(reinterpret_cast<PyObject*>(&PyFloat_Type));
      case K::list: {
        // List, map and nullable types carry their element type as the first entry of item.
        Ref item(annotation(t.item.front()));
        return item ? Py_GenericAlias(reinterpret_cast<PyObject*>(&PyList_Type), item.get()) : nullptr;
      }
      case K::map: {
        Ref item(annotation(t.item.front()));
        if (!item) return nullptr;
        // JSON object keys are text, so a map's keys are always str; e.g. a map of integers
        // becomes dict[str, int].
        Ref args(PyTuple_Pack(2, reinterpret_cast<PyObject*>(&PyUnicode_Type), item.get()));
        return args ? Py_GenericAlias(reinterpret_cast<PyObject*>(&PyDict_Type), args.get()) : nullptr;
      }
      case K::nullable: {
        Ref item(annotation(t.item.front()));
        // E.g. an integer item gives int | None.
        return item ? PyNumber_Or(item.get(), Py_None) : nullptr;
      }
      case K::record:
      // Records and unions resolve by name through the cache, so nested types are built on demand
      // before the enclosing one.
      case K::union_: return object(t.name);
      case K::vocabulary: {
        Ref names(PyTuple_New(static_cast<Py_ssize_t>(t.names.size())));
        if (!names) return nullptr;
        for (std::size_t i = 0; i < t.names.size(); ++i) {
          // PyTuple_SetItem steals n; on failure Ref releases the partial tuple; e.g. names low
          // and high give Literal["low", "high"].
          PyObject* n = text(t.names[i]);
          if (!n) return nullptr;
          PyTuple_SetItem(names.get(), static_cast<Py_ssize_t>(i), n);
        }
        return special("Literal", names.get());
      }
    }
    return nullptr;
  }

  // A new reference to the record or union `name`, built on first use.
  PyObject* object(std::string_view name) {
    if (auto it = built.find(name); it != built.end()) return Py_NewRef(it->second);
    PyObject* made = nullptr;
    if (const json::shape::RecordShape* r = cat.find(name)) {
      made = typed_dict(*r);
    } else {
      // A name that is not a record is searched for among the unions.
      for (const json::shape::UnionShape& u : cat.unions)
        if (u.name == name) made = union_of(u);
    }
    if (!made) {
      // Null with no exception means neither list had the name; otherwise the exception from
      // construction passes through.
      if (!PyErr_Occurred())
        PyErr_Format(PyExc_RuntimeError, "the record catalogue names no %s", std::string(name).c_str());
      return nullptr;
    }
    built.emplace(name, made);
    return Py_NewRef(made);
  }

  PyObject* union_of(const json::shape::UnionShape& u) {
    // Folds the variants with |: A, B, C give (A | B) | C, and a single variant yields its
    // TypedDict itself; an empty list returns null without an exception, which object reports as
    // an unknown name.
    PyObject* acc = nullptr;
    for (std::string_view v : u.variants) {
      PyObject* next = object(v);
      if (!next) {
        Py_XDECREF(acc);
        return nullptr;
      }
      if (!acc) {
        acc = next;
        continue;
      }
      PyObject* both = PyNumber_Or(acc, next);
      // The combined union holds its own references to both operands.
      Py_DECREF(acc);
      Py_DECREF(next);
      if (!both) return nullptr;
      acc = both;
    }
    return acc;
  }

  // typing.TypedDict(name, {field: annotation}), NotRequired[...] for the fields that a
  // text may lack (any but a required field the writer always writes), the tag of a
  // union's variant first.
  PyObject* typed_dict(const json::shape::RecordShape& r) {
    Ref fields(PyDict_New());
    if (!fields) return nullptr;
    // The tag goes in first so it leads the dict; e.g. tag kind with value claim gives {"kind":
    // Literal["claim"]}.
    if (!r.tag_name.empty()) {
      Ref value(text(r.tag_value));
      Ref one(value ? PyTuple_Pack(1, value.get()) : nullptr);
      Ref literal(one ? special("Literal", one.get()) : nullptr);
      Ref key(text(r.tag_name));
      if (!literal || !key || PyDict_SetItem(fields.get(), key.get(), literal.get()) < 0) return nullptr;
    }
    for (const json::shape::FieldShape& f : r.fields) {
      Ref type(annotation(f.type));
      if (!type) return nullptr;
      // E.g. a required field whose writer omits it (omitted_when_written) is still NotRequired,
      // since a text may lack it.
      const bool may_lack = f.presence != json::Presence::Required || f.omitted_when_written;
      Ref ann(may_lack ? special("NotRequired", type.get()) : Py_NewRef(type.get()));
      Ref key(text(f.name));
      if (!ann || !key || PyDict_SetItem(fields.get(), key.get(), ann.get()) < 0) return nullptr;
    }
    Ref make(PyObject_GetAttrString(typing, "TypedDict"));
    Ref name(text(r.name));
    Ref args(make && name ? PyTuple_Pack(2, name.get(), fields.get()) : nullptr);
    if (!args) return nullptr;
    PyObject* cls = PyObject_Call(make.get(), args.get(), nullptr);
    if (!cls) return nullptr;
    // The module name is set explicitly so each TypedDict reports the extension module as its
    // home.
    if (PyObject_SetAttrString(cls, "__module__", module_name) < 0) {
      Py_DECREF(cls);
      return nullptr;
    }
    return cls;
  }
};

}  // namespace

int add_records(PyObject* module) {
  const json::shape::Catalogue cat = surface::records::catalogue();
  // Inconsistent tables stop the import before anything is added; only the first clash is named.
  if (!cat.clashes.empty()) {
    PyErr_Format(PyExc_RuntimeError, "the record tables are inconsistent: %s", cat.clashes.front().c_str());
    return -1;
  }
  const std::string described = cat.write();
  {
    Ref value(text(described));
    // The inner scope releases the local reference as soon as the module holds its own.
    if (!value || PyModule_AddObjectRef(module, "_records", value.get()) < 0) return -1;
  }
  Ref typing(PyImport_ImportModule("typing"));
  Ref module_name(PyObject_GetAttrString(module, "__name__"));
  if (!typing || !module_name) return -1;
  Builder b(cat, typing.get(), module_name.get());
  // The JSON texts: aliases of str.
  for (const json::shape::AliasShape& a : cat.aliases) {
    // Each alias is str itself, so a plain str satisfies it; the view is copied into a std::string
    // to get a terminated name.
    if (PyModule_AddObjectRef(module, std::string(a.name).c_str(), reinterpret_cast<PyObject*>(&PyUnicode_Type)) < 0)
      return -1;
  }
  // The records, in dependency order, then the unions.
  for (const json::shape::RecordShape& r : cat.records) {
    Ref obj(b.object(r.name));
    if (!obj || PyModule_AddObjectRef(module, std::string(r.name).c_str(), obj.get()) < 0) return -1;
  }
  for (const json::shape::UnionShape& u : cat.unions) {
    Ref obj(b.object(u.name));
    if (!obj || PyModule_AddObjectRef(module, std::string(u.name).c_str(), obj.get()) < 0) return -1;
  }
  return 0;
}

}  // namespace vc::py
