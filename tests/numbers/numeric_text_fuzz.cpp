// SPDX-License-Identifier: MIT
// libFuzzer entry for the numeric text rules. An input that breaks a property is described and aborts the run, so
// that libFuzzer keeps it as a crash to replay.

#include "tests/numbers/numeric_text_properties.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string> violations = tickwright::reliability::numericTextViolations({data, size});
    if (!violations.empty()) {
        for (const std::string& violation : violations) {
            std::fprintf(stderr, "numeric text property broken: %s\n", violation.c_str());
        }
        std::abort();
    }
    return 0;
}
