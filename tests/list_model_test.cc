// Long random sequences of every list operation, applied to two lists and to
// a std::list model of each, compared forwards and backwards after each step.
#include <random>

#include <gtest/gtest.h>

#include "list_model.h"

namespace {

TEST (ListModel, EveryOperationMatchesTheModel)
{
  std::mt19937 rng (20261220);
  kov_test::ListModel model ([&] (size_t n) { return rng () % n; });
  for (int step = 0; step < 30000; step++) {
    ASSERT_EQ (model.Step (), "")
        << "step " << step << ": " << model.LastOperation ();
    ASSERT_EQ (model.Check (), "")
        << "after step " << step << ": " << model.LastOperation ();
  }
}

} // namespace
