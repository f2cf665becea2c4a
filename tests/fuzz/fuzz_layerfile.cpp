// Arbitrary bytes as a layer file: read into a renderer's copy, read into and
// save from an editor's copy, read the saved file again.
#include "FuzzSupport.h"
#include "config/LayerFiles.h"

using namespace ikm::config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString folder = ikm::fuzz::scratchFolder();
    const QString name = QStringLiteral("layer");
    ikm::fuzz::writeScratch(name + QStringLiteral(".xml"), data, size);

    // Neither copy is reset between reads, as in the program.
    static LayerSettings renderer;
    static LayerSettings editor = LayerSettings::editorStart();
    LoadLayerConf00(folder, name, renderer);
    LoadLayerConf(folder, name, editor);
    // The scratch file exists and is ours: any failure to save is a fault.
    ikm::fuzz::check(SaveLayerConfig(folder, name, editor).ok());

    // What was saved reads back as it was (strings aside: an exotic declared
    // encoding may not hold every character).
    LayerSettings back = editor;
    LoadLayerConf(folder, name, back);
    back.textContent = editor.textContent;
    back.ImagePathName = editor.ImagePathName;
    ikm::fuzz::check(back == editor);
    (void)readTemplateLayerNames(folder, name);
    return 0;
}
