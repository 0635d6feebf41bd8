#pragma once

// Random texts for the tables that check the compiled matchers against the reference rules.

#include <random>
#include <string>
#include <vector>

namespace bf::testing {

// Up to `maxLength` pieces drawn from `alphabet` (each piece one or more characters).
inline std::string randomText(std::mt19937& random, const std::vector<std::string>& alphabet,
                              int maxLength) {
    std::string text;
    const int length = std::uniform_int_distribution<int>(0, maxLength)(random);
    for (int i = 0; i < length; ++i) {
        text +=
            alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
    }
    return text;
}

}  // namespace bf::testing
