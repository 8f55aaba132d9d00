// The tests of the format rules need no context, so the program fills in the table's words as a context creation does.

#include <gtest/gtest.h>

#include "gles/context/format/format.h"

namespace quor {
namespace {

class FilledFormatTable : public ::testing::Environment {
 public:
  void SetUp() override { gles_format_table_init(); }
};

[[maybe_unused]] const ::testing::Environment* const kFilledFormatTable =
    ::testing::AddGlobalTestEnvironment(new FilledFormatTable);

}  // namespace
}  // namespace quor
