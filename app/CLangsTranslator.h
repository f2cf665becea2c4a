#pragma once

#include <QTranslator>

class QCoreApplication;

namespace ikm::app {

// Answers QCoreApplication::translate() from our language catalogues, so
// the texts of .ui files and tr() calls are translated like IDS() texts. A
// text the catalogue lacks gets an empty answer, so the next translator
// (Qt's own) is asked and the English source stays otherwise.
class CLangsTranslator : public QTranslator
{
    Q_OBJECT
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText,
                      const char* disambiguation = nullptr, int n = -1) const override;
    bool isEmpty() const override { return false; }
};

// Installs, for the current language (support::CLangs::GetLangID()), Qt's
// own translations (qtbase_<lang>.qm from Qt's translations folder, for the
// file, colour and font dialogs and the standard buttons) and, asked first,
// our catalogue translator. Calling it again replaces both. Returns false
// when Qt has no translation for the language (English needs none).
bool installTranslators(QCoreApplication& app);

} // namespace ikm::app
