#pragma once

#include "support/Langs.h"

#include <QString>

namespace ikm::app {

// The translation of an English user-visible text from the current catalogue.
inline QString IDS(const char* text)
{
    return support::CLangs::IDS(QString::fromUtf8(text));
}

} // namespace ikm::app
