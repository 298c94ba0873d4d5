// Whether the test runs under wine, which lacks a few of Windows' facilities (single DES in CNG):
// such cases are skipped there, and only there.
#pragma once

namespace wf::test {

bool UnderWine();

}  // namespace wf::test
