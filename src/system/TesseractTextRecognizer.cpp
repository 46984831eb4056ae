#include "system/TesseractTextRecognizer.h"

#include <dlfcn.h>

#include "support/Files.h"
#include "support/Log.h"
#include "system/recognition/RecognitionModule.h"

namespace velmora {

TesseractTextRecognizer::TesseractTextRecognizer(std::string dataPath, std::filesystem::path module)
    : m_dataPath(std::move(dataPath)), m_module(std::move(module))
{
}

// The module stays open for the life of the process: its engines are kept for the next
// reading, and its libraries (OpenMP among them) do not unload cleanly.
TesseractTextRecognizer::~TesseractTextRecognizer() = default;

std::filesystem::path TesseractTextRecognizer::installedModule()
{
    return executableDirectory().parent_path() / "lib" / "velmora" / "velmora-recognition.so";
}

TextRecognizer& TesseractTextRecognizer::engine()
{
    if (auto* engine = m_engine.load(std::memory_order_acquire))
        return *engine;
    const std::lock_guard lock{m_loading};
    if (m_owned)
        return *m_owned;
    const auto failed = [this](const std::string& why) {
        const auto message = "cannot load the text recognition module " + m_module.string() + ": " + why;
        logError(LogCategory::lookup, message);
        return RecognitionUnavailableError{message};
    };
    // RTLD_NOW: a library missing underneath shows here, not in the middle of a reading.
    void* handle = dlopen(m_module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        throw failed(why ? why : "unknown error");
    }
    const auto entry = reinterpret_cast<RecognitionModuleEntry>(dlsym(handle, kRecognitionModuleEntry));
    if (!entry) {
        dlclose(handle);
        throw failed(std::string{"no "} + kRecognitionModuleEntry);
    }
    m_owned.reset(entry(m_dataPath.c_str()));
    if (!m_owned)
        throw failed("the module made no recogniser");
    m_engine.store(m_owned.get(), std::memory_order_release);
    return *m_owned;
}

std::unique_ptr<RecognizedPage> TesseractTextRecognizer::analyse(
    const Image& image, const RecognitionSettings& settings)
{
    return engine().analyse(image, settings);
}

void TesseractTextRecognizer::prewarm(const RecognitionSettings& settings)
{
    engine().prewarm(settings);
}

} // namespace velmora
