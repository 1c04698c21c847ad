// The catalogue of the surface's records (records.hpp).
#include "surface/records.hpp"

namespace vc::surface::records {

json::shape::Catalogue catalogue() {
  json::shape::Catalogue c;
  [&]<class... T>(std::tuple<T...>*) {
    (c.alias(T::name.view(), T::shape(c)), ...);
  }(static_cast<Texts*>(nullptr));
  for (ShapeFn f : kDicts) f(c);
  return c;
}

}  // namespace vc::surface::records
