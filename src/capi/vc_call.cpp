// vc_call: the rows of the registration table behind the C ABI of vc_call.h.
#include "capi/vc_call.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "capi/frame.hpp"
#include "surface/table.hpp"
#include "util/text.hpp"

namespace vc::capi {

// A class's instance in the vectors' encoding is tagged with the class name in snake
// case ("LshHasher" is "lsh_hasher").
std::string class_tag(std::string_view name) {
  // Builds the tag by lower-casing each ASCII capital and putting '_' before it unless it opens
  // the tag. For example, "LshHasher" becomes "l", then "lsh", then "lsh_h", then "lsh_hasher".
  // Each capital gets its own underscore, so "ABc" becomes "a_bc".
  std::string out;
  for (char ch : name) {
    if (ch >= 'A' && ch <= 'Z') {
      if (!out.empty()) out += '_';
      out += static_cast<char>(ch - 'A' + 'a');
    } else {
      out += ch;
    }
  }
  return out;
}

// An instance of a declared class: as an argument, the constructor's keyword arguments
// under the class's tag, built for the call; as a result, its properties.
template <class T>
  requires requires { ClassSpec<T>::name; }
// Stored is an optional because the instance exists only once its constructor has run inside
// from_json. pass dereferences it, so it may be called only after from_json has returned true.
struct JCast<T> {
  using Decl = ClassSpec<T>;
  using C = typename Decl::constructor;
  using Stored = std::optional<T>;
  static const T& pass(const Stored& s) { return *s; }

  static bool from_json(const json::Value& v, Stored& out, const ArgContext& c) {
    // The tag is computed once for each instantiated class and then reused by every call.
    static const std::string tag = class_tag(Decl::name.view());
    if (tag_of(v) != tag) return fail_type(c, Decl::name.view(), v);
    // tag_of gives a non-empty tag only for an encoded object, so a matching tag means v is an
    // object whose first member holds the constructor's keyword arguments.
    const json::Value& inner = (*v.as_object())[0].value;
    const json::Object* kwargs = inner.as_object();
    if (!kwargs) return fail_encoding(c, "an instance is written as its constructor's keyword arguments");
    // The constructor runs through the same Invoker as a direct call, with keywords only. Its
    // result is moved into `out` instead of being written, so this writer's text is thrown away. A
    // constructor fault lands in *c.fault under the class's name.
    std::string unused;
    json::Writer w(unused);
    return Invoker<C::fn, Decl::name, C::params>::call(CallArgs{{}, *kwargs, c.source}, w, *c.fault,
                                                       [&out](json::Writer&, T&& value) { out = std::move(value); });
  }

  // Folds over the declared property list. Each property's name becomes a key, and its getter's
  // result is written by the JCast of that result type, in the order of the list.
  template <class... P>
  static void write_properties(json::Writer& w, const T& value, std::tuple<P...>*) {
    ((w.key(P::name.view()), JCast<std::remove_cvref_t<std::invoke_result_t<decltype(P::fn), const T&>>>::to_json(
                                 w, std::invoke(P::fn, value))),
     ...);
  }
  // Writes {"<tag>": {<properties>}}, the result form, which differs from the constructor-argument
  // form that from_json reads.
  static void to_json(json::Writer& w, const T& value) {
    static const std::string tag = class_tag(Decl::name.view());
    w.begin_object();
    w.key(tag);
    w.begin_object();
    write_properties(w, value, static_cast<typename Decl::properties*>(nullptr));
    w.end_object();
    w.end_object();
  }
};

namespace {

using Call = bool (*)(const CallArgs&, json::Writer&, Fault&);

// One callable name with the function that binds, runs and writes it.
struct Entry {
  std::string name;
  Call call;
};

template <class Row>
struct Callable;
// A plain function row: its result is written by the JCast of the core function's return type.
template <int Order, FixedString Name, FixedString Params, auto Fn, FixedString Doc, Lock L>
struct Callable<Function<Order, Name, Params, Fn, Doc, L>> {
  static bool call(const CallArgs& in, json::Writer& w, Fault& fault) {
    return Invoker<Fn, Name, Params>::call(in, w, fault, ToJson{});
  }
  static void add(std::vector<Entry>& out) { out.push_back({std::string(Name.view()), &call}); }
};

// "Class" calls the constructor; "Class.method" a method, with the instance first.
template <int Order, class T>
struct Callable<ClassRow<Order, T>> {
  using Decl = ClassSpec<T>;
  using C = typename Decl::constructor;

  // Because the result goes through ToJson, the new instance comes back as its tagged properties.
  static bool construct(const CallArgs& in, json::Writer& w, Fault& fault) {
    return Invoker<C::fn, Decl::name, C::params>::call(in, w, fault, ToJson{});
  }

  template <class M>
  struct MethodCall {
    static std::string qualified() { return std::string(Decl::name.view()) + "." + std::string(M::name.view()); }
    // The instance is rebuilt from its encoded constructor arguments on every method call; no
    // instance lives between calls. It is then passed as the leading argument, with Skip 1, after
    // the remaining positionals are bound.
    static bool call(const CallArgs& in, json::Writer& w, Fault& fault) {
      if (in.positional.empty()) {
        fault = Fault{"TypeError", "unbound method " + qualified() + "() needs an argument"};
        return false;
      }
      Stored<T> self;
      const ArgContext ctx{M::name.view(), "self", in.source, &fault};
      if (!JCast<T>::from_json(in.positional[0], self, ctx)) {
        // Only a TypeError is reworded into the descriptor message. Faults raised by the
        // constructor itself, such as a ValueError, are kept as they are.
        if (fault.type == "TypeError")
          fault.message = "descriptor '" + std::string(M::name.view()) + "' for '" +
                          std::string(Decl::qualified_name.view()) + "' objects doesn't apply to a '" +
                          std::string(type_name(in.positional[0], *in.source)) + "' object";
        return false;
      }
      const CallArgs rest{in.positional.subspan(1), in.keywords, in.source};
      return Invoker<M::fn, M::name, M::params, 1>::call(rest, w, fault, ToJson{}, *self);
    }
  };

  template <class... M>
  static void add_methods(std::vector<Entry>& out, std::tuple<M...>*) {
    (out.push_back({MethodCall<M>::qualified(), &MethodCall<M>::call}), ...);
  }
  // The class name calls the constructor, and each declared method is added as "Class.method".
  static void add(std::vector<Entry>& out) {
    out.push_back({std::string(Decl::name.view()), &construct});
    add_methods(out, static_cast<typename Decl::methods*>(nullptr));
  }
};

// Expands every row of the table into its entries, in the table's order.
template <class... R>
std::vector<Entry> entries(std::tuple<R...>*) {
  std::vector<Entry> out;
  (Callable<R>::add(out), ...);
  return out;
}

// Every callable name. Built when the library loads, never on first use.
const std::vector<Entry> kEntries = entries(static_cast<surface::table::All*>(nullptr));

// A linear search in which the first entry with an equal name wins.
const Entry* find(std::string_view name) {
  for (const Entry& e : kEntries)
    if (e.name == name) return &e;
  return nullptr;
}

// If the part before the first dot names an entry, the fault is about the type's missing
// attribute. For example, "LshHasher.foo" gives a type-object message, while "Nope.foo" gives the
// module message naming "Nope.foo" whole.
Fault unknown_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot != std::string_view::npos && find(name.substr(0, dot)))
    return Fault{"AttributeError", "type object 'vellumcrest_core." + std::string(name.substr(0, dot)) +
                                       "' has no attribute '" + std::string(name.substr(dot + 1)) + "'"};
  return Fault{"AttributeError", "module 'vellumcrest_core' has no attribute '" + std::string(name) + "'"};
}

// Strips JSON whitespace from both ends; text that is empty or all whitespace gives an empty view.
// For example, " [1]\n" becomes "[1]".
std::string_view trim_json_space(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

Fault bad_call(std::string what) { return Fault{"ValueError", "vc_call: " + std::move(what)}; }

// The answer to one call, or the fault that replaces it.
bool answer(std::string_view name, std::string_view args_text, const char* kwargs_json, std::string& out,
            Fault& fault) {
  // The name is checked as UTF-8 before lookup, so the text of any later fault is valid UTF-8.
  if (text::utf8_error(as_bytes(name))) {
    fault = bad_call("the name is not UTF-8");
    return false;
  }
  const Entry* entry = find(name);
  if (!entry) {
    fault = unknown_name(name);
    return false;
  }
  // Both texts are read as one, "[args,\nkwargs]", so that one Source gives the literal
  // of any value; each text must then be exactly one of the two values (no text can
  // reach into the other).
  std::string text = "[";
  // A missing keyword text is written as the literal null, and the check below then skips it.
  text.append(args_text).append(",\n").append(kwargs_json ? kwargs_json : "null").append("]");
  auto parsed = json::parse(text);
  if (!parsed) {
    fault = bad_call("the arguments are not JSON: " + parsed.error().to_string());
    return false;
  }
  const Source source(text);
  const json::Array& parts = *parsed->as_array();
  // Comparing literals rejects texts that split across the comma. For example, args "[1], 2" with
  // no keywords parses as "[[1], 2,\nnull]", which has three parts.
  if (parts.size() != 2 || source.literal(parts[0]) != trim_json_space(args_text) ||
      (kwargs_json && source.literal(parts[1]) != trim_json_space(kwargs_json))) {
    fault = bad_call("the positional and keyword arguments are not one JSON value each");
    return false;
  }
  const json::Array* positional = parts[0].as_array();
  if (!positional) {
    fault = bad_call("the positional arguments are not a JSON array");
    return false;
  }
  const json::Object* keywords = parts[1].as_object();
  if (!keywords && !parts[1].is_null()) {
    fault = bad_call("the keyword arguments are not a JSON object");
    return false;
  }
  // One shared empty object stands in for absent keywords, so the binder always sees a keyword
  // list.
  static const json::Object kNoKeywords;
  if (!keywords) keywords = &kNoKeywords;
  // Each key is compared with every earlier one, and the first key repeated later is the one
  // reported.
  for (std::size_t i = 0; i < keywords->size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if ((*keywords)[j].key == (*keywords)[i].key) {
        fault = bad_call("keyword argument '" + (*keywords)[i].key + "' given twice");
        return false;
      }
  json::Writer w(out);
  w.begin_object();
  w.key("result");
  // On a fault the partly written `out` is left unfinished; vc_call then answers with error_text
  // instead.
  if (!entry->call(CallArgs{*positional, *keywords, &source}, w, fault)) return false;
  w.end_object();
  return true;
}

std::string error_text(const Fault& fault) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("error");
  w.begin_object();
  w.key("type");
  w.string(fault.type);
  w.key("message");
  w.string(fault.message);
  w.end_object();
  w.end_object();
  return out;
}

// The copy is allocated with malloc so that vc_free's std::free can release it. It returns nullptr
// when the allocation fails.
char* copy_out(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

}  // namespace
}  // namespace vc::capi

// A null name becomes an empty name, and a null args_json becomes "[]". In each handler, turning
// an exception into an answer allocates again, so it gets its own try, and NULL is returned if
// that allocation fails too.
extern "C" VC_CALL_API char* vc_call(const char* name, const char* args_json, const char* kwargs_json) {
  using namespace vc::capi;
  try {
    std::string out;
    Fault fault;
    if (answer(name ? std::string_view(name) : std::string_view(), args_json ? args_json : "[]", kwargs_json, out,
               fault))
      return copy_out(out);
    return copy_out(error_text(fault));
  } catch (const std::bad_alloc&) {
    try {
      return copy_out(error_text(Fault{"MemoryError", ""}));
    } catch (...) {
      return nullptr;
    }
  } catch (const std::exception& e) {
    // A C++ exception escaping a core operation is a broken invariant.
    try {
      return copy_out(error_text(Fault{"InternalError", e.what()}));
    } catch (...) {
      return nullptr;
    }
  } catch (...) {
    try {
      return copy_out(error_text(Fault{"InternalError", "unknown internal failure"}));
    } catch (...) {
      return nullptr;
    }
  }
}

// std::free accepts NULL, so any pointer vc_call returned may be passed here.
extern "C" VC_CALL_API void vc_free(char* text) { std::free(text); }
