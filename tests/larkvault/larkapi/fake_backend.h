#pragma once
// The back-end client's tests use the tests' one fake back-end.
#include "support/fake_backend.h"

namespace larkapi_test {

using testsupport::FakeAnswer;
using testsupport::FakeBackend;
using testsupport::FakeRequest;
using testsupport::gzip;
using testsupport::httpAnswer;

}  // namespace larkapi_test
