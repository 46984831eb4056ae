// The recogniser inside the text recognition module (RecognitionModule.h); the
// executable reaches it only through the module's entry.
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "reading/LineBoxes.h"
#include "support/Unicode.h"
#include "system/recognition/RecognitionModule.h"

namespace velmora {

namespace {

std::string tesseractLanguages(const std::vector<std::string>& languages)
{
    std::string result;
    for (const auto& language : languages) {
        std::string code;
        if (language == "zh-Hans" || language == "zh-CN" || language == "zh")
            code = "chi_sim";
        else if (language.starts_with("en"))
            code = "eng";
        else
            continue;
        if (result.find(code) != std::string::npos)
            continue;
        result += result.empty() ? code : "+" + code;
    }
    return result.empty() ? "eng" : result;
}

// libtesseract parallelises with OpenMP, asking for its thread counts in the code itself;
// on a busy machine those threads spin and cost more than they give for a strip of a
// few lines. Its regions bind to this module's entries below, which run them on the
// calling thread; where they bind to libgomp instead (a host that loaded it globally),
// no active parallel level keeps every region on the calling thread there. The
// level is each thread's own setting: every thread that recognises sets it, or each one
// starts a team of spinning threads, which on a busy machine starve the recognition for
// tens of seconds. The runtime is libtesseract's own dependency: found at run time, not
// linked here.
void oneOpenMPThread()
{
    using SetLevels = void (*)(int);
    thread_local const bool once = [] {
        if (const auto setLevels = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels")))
            setLevels(0);
        return true;
    }();
    (void)once;
}

struct PixDeleter {
    void operator()(Pix* pix) const noexcept { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;
struct BoxDeleter {
    void operator()(Box* box) const noexcept { boxDestroy(&box); }
};

// The picture as captured is read doubled; its layout is found at the captured size, where
// it costs a quarter, and its lines are recognised at the doubled size.
constexpr int kSourceResolution = 96;
constexpr int kLayoutReduction = 2;

// Grey, 8 bits: the engine binarises it itself. Integer luma weights (÷ 256). Light text
// on a dark background (a dark theme) is turned over: the engine reads dark on light.
PixPtr greyPix(const Image& image)
{
    PixPtr pix{pixCreate(image.width, image.height, 8)};
    if (!pix)
        throw TextRecognitionError{"cannot allocate the picture"};
    const auto wordsPerLine = static_cast<std::ptrdiff_t>(pixGetWpl(pix.get()));
    std::uint64_t sum = 0;
    for (int y = 0; y < image.height; ++y) {
        auto* line = pixGetData(pix.get()) + y * wordsPerLine;
        const auto* p = image.pixel(0, y);
        for (int x = 0; x < image.width; ++x, p += 4) {
            const unsigned grey = (77u * p[0] + 150u * p[1] + 29u * p[2] + 128u) >> 8;
            sum += grey;
            SET_DATA_BYTE(line, x, grey);
        }
    }
    const auto pixels = static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height);
    if (pixels > 0 && sum < pixels * 128)
        pixInvert(pix.get(), pix.get());
    return pix;
}

bool isHan(UChar32 c)
{
    UErrorCode status = U_ZERO_ERROR;
    return uscript_getScript(c, &status) == USCRIPT_HAN && U_SUCCESS(status);
}

UChar32 firstCodePoint(const char* utf8)
{
    const auto units = toUtf16(utf8 ? utf8 : "");
    if (units.empty())
        return 0;
    return U16_IS_LEAD(units[0]) && units.size() > 1 ? U16_GET_SUPPLEMENTARY(units[0], units[1]) : units[0];
}

// Chinese is written without spaces: the engine's words of one character each, and a
// mark after them, are joined without one.
bool joinsWithoutSpace(std::u16string_view before, const char* next)
{
    if (before.empty())
        return false;
    UChar32 last = before.back();
    if (U16_IS_TRAIL(before.back()) && before.size() > 1)
        last = U16_GET_SUPPLEMENTARY(before[before.size() - 2], before.back());
    const UChar32 first = firstCodePoint(next);
    return isHan(last) && (isHan(first) || u_ispunct(first));
}

struct Engine {
    tesseract::TessBaseAPI api;
    PixPtr pix;
};

using EngineKey = std::tuple<std::string, std::string, bool>;

std::unique_ptr<Engine> startEngine(const EngineKey& key)
{
    const auto& [dataPath, languages, correction] = key;
    auto engine = std::make_unique<Engine>();
    std::vector<std::string> names;
    std::vector<std::string> values;
    if (!correction) {
        // Init-only: without the word lists the engine reads what is printed.
        for (const char* name : {"load_system_dawg", "load_freq_dawg", "load_punc_dawg", "load_number_dawg",
                 "load_unambig_dawg", "load_bigram_dawg"}) {
            names.emplace_back(name);
            values.emplace_back("0");
        }
    }
    std::vector<std::string> nameCopies = names;
    std::vector<std::string> valueCopies = values;
    const int failed = engine->api.Init(dataPath.empty() ? nullptr : dataPath.c_str(), languages.c_str(),
        tesseract::OEM_LSTM_ONLY, nullptr, 0, &nameCopies, &valueCopies, false);
    if (failed != 0)
        throw RecognitionUnavailableError{"cannot start the recogniser for " + languages};
    engine->api.SetVariable("tessedit_do_invert", "0");
    engine->api.SetVariable("debug_file", "/dev/null");
    // Screen text is laid out by the toolkit: no fixed-pitch measuring, no tables.
    engine->api.SetVariable("textord_disable_pitch_test", "1");
    engine->api.SetVariable("textord_tabfind_find_tables", "0");
    return engine;
}

// The engines, shared by every thread that reads. Starting one loads its languages'
// models (hundreds of milliseconds), so an engine made ahead of a reading (`prewarm`)
// must serve whichever thread reads next. An engine reads one picture at a time: a
// page holds it until the page is dropped, and it then waits here for the next. A
// reading that finds an engine of its settings being started waits for that one
// rather than start another.
class EnginePool {
public:
    // Never destroyed: an engine ended after Tesseract's own caches are gone at exit
    // would hand its dictionaries back to a cache that no longer exists.
    static EnginePool& shared()
    {
        static auto* const pool = new EnginePool;
        return *pool;
    }

    [[nodiscard]] std::unique_ptr<Engine> take(const EngineKey& key)
    {
        std::unique_lock lock{m_mutex};
        auto& slot = m_slots[key];
        m_changed.wait(lock, [&] { return !slot.idle.empty() || !slot.starting; });
        if (!slot.idle.empty()) {
            auto engine = std::move(slot.idle.back());
            slot.idle.pop_back();
            return engine;
        }
        slot.starting = true;
        lock.unlock();
        std::unique_ptr<Engine> engine;
        std::exception_ptr failure;
        try {
            engine = startEngine(key);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        slot.starting = false;
        m_changed.notify_all();
        if (failure)
            std::rethrow_exception(failure);
        return engine;
    }

    void give(const EngineKey& key, std::unique_ptr<Engine> engine)
    {
        engine->api.Clear();
        engine->pix.reset();
        const std::lock_guard lock{m_mutex};
        m_slots[key].idle.push_back(std::move(engine));
        m_changed.notify_all();
    }

private:
    struct Slot {
        std::vector<std::unique_ptr<Engine>> idle;
        bool starting = false;
    };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<EngineKey, Slot> m_slots;
};

// An engine taken from the pool, given back when it goes.
class EngineLease {
public:
    explicit EngineLease(EngineKey key) : m_key(std::move(key)), m_engine(EnginePool::shared().take(m_key)) { }
    ~EngineLease() { EnginePool::shared().give(m_key, std::move(m_engine)); }
    EngineLease(const EngineLease&) = delete;
    EngineLease& operator=(const EngineLease&) = delete;

    [[nodiscard]] Engine& engine() const noexcept { return *m_engine; }

private:
    EngineKey m_key;
    std::unique_ptr<Engine> m_engine;
};

class TesseractPage final : public RecognizedPage {
public:
    TesseractPage(std::unique_ptr<EngineLease> lease, std::string dataPath, int width, int height,
        std::vector<RectF> boxes, std::vector<std::array<int, 4>> pixelBoxes)
        : m_lease(std::move(lease)), m_dataPath(std::move(dataPath)), m_width(width), m_height(height),
          m_boxes(std::move(boxes)), m_pixelBoxes(std::move(pixelBoxes)), m_candidates(m_boxes.size()),
          m_done(m_boxes.size(), false)
    {
    }

    [[nodiscard]] std::size_t lineCount() const override { return m_boxes.size(); }
    [[nodiscard]] RectF lineBox(std::size_t line) const override { return m_boxes.at(line); }

    [[nodiscard]] std::optional<RecognizedCandidate> candidate(std::size_t line) override
    {
        if (!m_done.at(line)) {
            m_candidates[line] = recognise(line);
            m_done[line] = true;
        }
        return m_candidates[line];
    }

private:
    [[nodiscard]] RectF normalised(int left, int top, int right, int bottom) const
    {
        const double w = m_width;
        const double h = m_height;
        return RectF{{left / w, top / h}, {(right - left) / w, (bottom - top) / h}};
    }

    std::optional<RecognizedCandidate> recognise(std::size_t line)
    {
        const auto& [left, top, right, bottom] = m_pixelBoxes[line];
        return read(m_lease->engine().api, left, top, right, bottom, true);
    }

    [[nodiscard]] std::optional<RecognizedCandidate> readAgain(RectF area, const RecognitionSettings& settings) override
    {
        const int left = std::clamp(static_cast<int>(std::floor(area.minX() * m_width)), 0, m_width);
        const int right = std::clamp(static_cast<int>(std::ceil(area.maxX() * m_width)), 0, m_width);
        const int top = std::clamp(static_cast<int>(std::floor(area.minY() * m_height)), 0, m_height);
        const int bottom = std::clamp(static_cast<int>(std::ceil(area.maxY() * m_height)), 0, m_height);
        if (right <= left || bottom <= top)
            return std::nullopt;
        // Another engine reads this page's picture; it is given back at once.
        const EngineLease other{
            EngineKey{m_dataPath, tesseractLanguages(settings.languages), settings.languageCorrection}};
        return read(other.engine().api, left, top, right, bottom, false);
    }

    // The pixel box read alone as one line by `api`, cut from the full-size grey picture
    // with room above and below for its ascenders and descenders, and as much beside it
    // when `wide` (a whole line; a part of one comes with its margins, and more would take
    // in the ends of its neighbours). It goes straight to the line recogniser: the layout
    // is known already, so none is made again.
    std::optional<RecognizedCandidate> read(
        tesseract::TessBaseAPI& api, int left, int top, int right, int bottom, bool wide)
    {
        oneOpenMPThread();
        const int pad = std::max(2, (bottom - top) * 3 / 8);
        const int x0 = std::max(0, wide ? left - pad : left);
        const int y0 = std::max(0, top - pad);
        const int x1 = std::min(m_width, wide ? right + pad : right);
        const int y1 = std::min(m_height, bottom + pad);
        const std::unique_ptr<Box, BoxDeleter> area{boxCreate(x0, y0, x1 - x0, y1 - y0)};
        const PixPtr clip{pixClipRectangle(m_lease->engine().pix.get(), area.get(), nullptr)};
        if (!clip)
            throw TextRecognitionError{"cannot cut the line out"};
        api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
        api.SetImage(clip.get());
        api.SetSourceResolution(kSourceResolution);
        if (api.Recognize(nullptr) != 0)
            throw TextRecognitionError{"recognition failed"};
        std::unique_ptr<tesseract::ResultIterator> words{api.GetIterator()};
        if (!words)
            return std::nullopt;
        RecognizedCandidate result;
        double confidenceSum = 0;
        int confidenceCount = 0;
        std::u16string text;
        do {
            if (words->Empty(tesseract::RIL_WORD))
                continue;
            const std::unique_ptr<char[]> wordText{words->GetUTF8Text(tesseract::RIL_WORD)};
            if (!text.empty() && !joinsWithoutSpace(text, wordText.get()))
                text += u' ';
            const double wordConfidence = words->Confidence(tesseract::RIL_WORD);
            confidenceSum += wordConfidence;
            ++confidenceCount;
            const std::size_t wordStart = text.size();
            // The symbols of this word, each with its units of the line's text.
            tesseract::ResultIterator* symbols = words.get();
            do {
                const std::unique_ptr<char[]> symbol{symbols->GetUTF8Text(tesseract::RIL_SYMBOL)};
                if (!symbol)
                    continue;
                const auto units = toUtf16(symbol.get());
                int sl = 0;
                int st = 0;
                int sr = 0;
                int sb = 0;
                if (symbols->BoundingBox(tesseract::RIL_SYMBOL, &sl, &st, &sr, &sb))
                    result.symbols.emplace_back(
                        Utf16Range{text.size(), units.size()}, normalised(x0 + sl, y0 + st, x0 + sr, y0 + sb));
                text += units;
            } while (!symbols->IsAtFinalElement(tesseract::RIL_WORD, tesseract::RIL_SYMBOL)
                && symbols->Next(tesseract::RIL_SYMBOL));
            result.words.emplace_back(Utf16Range{wordStart, text.size() - wordStart}, wordConfidence / 100.0);
        } while (words->Next(tesseract::RIL_WORD));
        if (text.empty())
            return std::nullopt;
        result.text = toUtf8(text);
        result.confidence = confidenceCount ? confidenceSum / confidenceCount / 100.0 : 0;
        return result;
    }

    std::unique_ptr<EngineLease> m_lease; // the engine holding this picture, this page's alone
    std::string m_dataPath;
    int m_width;
    int m_height;
    std::vector<RectF> m_boxes;
    std::vector<std::array<int, 4>> m_pixelBoxes;
    std::vector<std::optional<RecognizedCandidate>> m_candidates;
    std::vector<bool> m_done;
};

// Text recognition with Tesseract 5 (LSTM) and Debian's language data, as
// TesseractTextRecognizer describes it, inside the module.
class TesseractEngineRecognizer final : public TextRecognizer {
public:
    explicit TesseractEngineRecognizer(std::string dataPath) : m_dataPath(std::move(dataPath)) { }
    [[nodiscard]] std::unique_ptr<RecognizedPage> analyse(
        const Image& image, const RecognitionSettings& settings) override;
    void prewarm(const RecognitionSettings& settings) override;

private:
    std::string m_dataPath;
};

std::unique_ptr<RecognizedPage> TesseractEngineRecognizer::analyse(
    const Image& image, const RecognitionSettings& settings)
{
    if (!image.isValid())
        throw TextRecognitionError{"an empty picture"};
    oneOpenMPThread();
    auto lease = std::make_unique<EngineLease>(
        EngineKey{m_dataPath, tesseractLanguages(settings.languages), settings.languageCorrection});
    auto& engine = lease->engine();
    engine.pix = greyPix(image);
    const bool reduce = image.width >= 2 * kLayoutReduction && image.height >= 2 * kLayoutReduction;
    const PixPtr reduced{reduce ? pixScaleAreaMap2(engine.pix.get()) : nullptr};
    auto* layoutPix = reduced ? reduced.get() : engine.pix.get();
    const int factor = reduced ? kLayoutReduction : 1;
    auto& api = engine.api;
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(layoutPix);
    api.SetSourceResolution(kSourceResolution / factor);
    std::vector<PixelBox> found;
    std::unique_ptr<tesseract::PageIterator> lines{api.AnalyseLayout()};
    if (lines) {
        do {
            int left = 0;
            int top = 0;
            int right = 0;
            int bottom = 0;
            if (!lines->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
                continue;
            if (right <= left || bottom <= top)
                continue;
            found.push_back(PixelBox{std::min(left * factor, image.width), std::min(top * factor, image.height),
                std::min(right * factor, image.width), std::min(bottom * factor, image.height)});
        } while (lines->Next(tesseract::RIL_TEXTLINE));
    }
    std::vector<RectF> boxes;
    std::vector<std::array<int, 4>> pixelBoxes;
    const double w = image.width;
    const double h = image.height;
    for (const auto& box : joinedLineBoxes(std::move(found))) {
        pixelBoxes.push_back({box.left, box.top, box.right, box.bottom});
        boxes.push_back(RectF{{box.left / w, box.top / h}, {(box.right - box.left) / w, (box.bottom - box.top) / h}});
    }
    return std::make_unique<TesseractPage>(
        std::move(lease), m_dataPath, image.width, image.height, std::move(boxes), std::move(pixelBoxes));
}

void TesseractEngineRecognizer::prewarm(const RecognitionSettings& settings)
{
    const EngineLease started{
        EngineKey{m_dataPath, tesseractLanguages(settings.languages), settings.languageCorrection}};
}

} // namespace

} // namespace velmora

static_assert(std::string_view{velmora::kRecognitionModuleEntry} == "velmora_text_recognizer_v1");

// libtesseract's parallel regions. Even with no parallel level active, libgomp builds a
// team of one for each region and wakes the team's barrier with a system call at its end:
// a region per time step of each LSTM layer, thousands a line, a tenth to a fifth of a strip's
// CPU time. libtesseract's calls bind here first (this module precedes its libraries in
// their lookup scope), and a region outside a team of several runs on the calling thread
// directly, as that team of one would: a loop's share is asked of the team's size and
// place (one, the first), and a region of sections takes its sections in order. Inside a
// team of several, libgomp's own entries run it.
namespace velmora {
namespace {

template <typename Function> Function libgomp(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool inTeamOfSeveral()
{
    static const auto teamSize = libgomp<int (*)()>("omp_get_num_threads");
    return teamSize && teamSize() > 1;
}

// The regions of sections this thread runs, innermost last: the next section of each, or
// none when libgomp runs it.
struct SectionsRegion {
    unsigned next = 1;
    unsigned count = 0;
    bool libgompRuns = false;
};
thread_local std::vector<SectionsRegion> sectionsRegions;

} // namespace
} // namespace velmora

extern "C" __attribute__((visibility("default"))) void GOMP_parallel(
    void (*body)(void*), void* data, unsigned threads, unsigned flags)
{
    static const auto parallel
        = velmora::libgomp<void (*)(void (*)(void*), void*, unsigned, unsigned)>("GOMP_parallel");
    if (parallel && velmora::inTeamOfSeveral()) {
        parallel(body, data, threads, flags);
        return;
    }
    body(data);
}

extern "C" __attribute__((visibility("default"))) void GOMP_parallel_sections(
    void (*body)(void*), void* data, unsigned threads, unsigned count, unsigned flags)
{
    static const auto parallelSections
        = velmora::libgomp<void (*)(void (*)(void*), void*, unsigned, unsigned, unsigned)>("GOMP_parallel_sections");
    const bool libgompRuns = parallelSections && velmora::inTeamOfSeveral();
    velmora::sectionsRegions.push_back(velmora::SectionsRegion{1, count, libgompRuns});
    if (libgompRuns)
        parallelSections(body, data, threads, count, flags);
    else
        body(data);
    velmora::sectionsRegions.pop_back();
}

extern "C" __attribute__((visibility("default"))) unsigned GOMP_sections_next()
{
    static const auto sectionsNext = velmora::libgomp<unsigned (*)()>("GOMP_sections_next");
    auto& regions = velmora::sectionsRegions;
    if (regions.empty() || regions.back().libgompRuns)
        return sectionsNext ? sectionsNext() : 0;
    auto& region = regions.back();
    return region.next <= region.count ? region.next++ : 0;
}

extern "C" __attribute__((visibility("default"))) void GOMP_sections_end_nowait()
{
    static const auto sectionsEnd = velmora::libgomp<void (*)()>("GOMP_sections_end_nowait");
    const auto& regions = velmora::sectionsRegions;
    if ((regions.empty() || regions.back().libgompRuns) && sectionsEnd)
        sectionsEnd();
}

extern "C" __attribute__((visibility("default"))) velmora::TextRecognizer* velmora_text_recognizer_v1(
    const char* dataPath)
{
    try {
        return new velmora::TesseractEngineRecognizer{dataPath ? dataPath : ""};
    } catch (...) {
        return nullptr;
    }
}
