// The main of every test executable. A suite whose set-up fails has its
// tests skipped, and ctest counts a skipped test as no failure: here each of
// those tests fails instead, naming the suite's set-up.

#include <gtest/gtest.h>

namespace {

class SuiteSetUpFailures : public ::testing::EmptyTestEventListener {
	void OnTestStart (const ::testing::TestInfo &) override {
		const ::testing::TestSuite *const suite = ::testing::UnitTest::GetInstance ()->current_test_suite ();
		if (suite != nullptr && suite->ad_hoc_test_result ().Failed ())
			ADD_FAILURE () << "the set-up of test suite " << suite->name () << " failed";
	}
};

} // namespace

int main (int argc, char **argv) {
	::testing::InitGoogleTest (&argc, argv);
	::testing::UnitTest::GetInstance ()->listeners ().Append (new SuiteSetUpFailures);
	return RUN_ALL_TESTS ();
}
