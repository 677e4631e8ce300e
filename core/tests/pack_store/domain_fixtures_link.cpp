// The shared domain fixtures (a valid governed user pack among them), built
// into this test binary as well.
#include "../domain_fixtures.cpp"
