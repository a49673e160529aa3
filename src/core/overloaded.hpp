// A set of callables for std::visit, which picks the one taking the alternative's type. A visit whose
// set leaves an alternative out does not compile, so a new alternative is met by every visit at once.
//
//   std::visit(core::Overloaded{
//                  [](const Refused& refused) { ... },
//                  [](const core::OneOf<Lost, Stopped> auto& other) { ... },  // a group, still named
//              },
//              outcome);
#pragma once

#include <concepts>
#include <type_traits>

namespace orlek::core {

template <class... Callables>
struct Overloaded : Callables... {
  using Callables::operator()...;
};

// One of the types named: for a callable of an Overloaded set that takes a group of alternatives alike
// without a catch-all that would also take an alternative added later.
template <class T, class... Types>
concept OneOf = (std::same_as<std::remove_cvref_t<T>, Types> || ...);

}  // namespace orlek::core
