// The check every numbered-step procedure makes of its step numbers.
//
// A failure report names the procedure's location and the number of the
// statement that failed ("at line 134"), so two statements of one procedure
// must never share a number. Each procedure keeps all its numbers in one
// enum beside its location and checks them where they are defined:
//
//   namespace run_step {
//   constexpr char kLocation[] = "Tessaly2021/08/31.Form1.PushButton1_Click";
//   enum : int { kEmptyList = 104, kFindEncoder = 110 };
//   static_assert(DistinctSteps(kEmptyList, kFindEncoder));
//   }  // namespace run_step
//
// The static_assert lists every enumerator of the procedure, including the
// numbers of steps a subroutine runs on the procedure's behalf.
#pragma once

#include <cstddef>
#include <type_traits>

namespace talvorin {

// True when no two of `numbers` are equal.
template <class... N>
  requires((std::is_enum_v<N> || std::is_integral_v<N>) && ...)
constexpr bool DistinctSteps(N... numbers) {
  const int values[] = {0, static_cast<int>(numbers)...};  // [0] only keeps the array non-empty
  constexpr std::size_t kCount = sizeof...(N) + 1;
  for (std::size_t i = 1; i < kCount; ++i) {
    for (std::size_t j = i + 1; j < kCount; ++j) {
      if (values[i] == values[j]) return false;
    }
  }
  return true;
}

}  // namespace talvorin
