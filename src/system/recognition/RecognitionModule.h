#pragma once

#include "reading/TextRecognizer.h"

namespace velmora {

// The text recognition module (velmora-recognition.so): Tesseract, Leptonica and the image
// libraries they bring, about twenty, are opened only when the first picture is read,
// not at start (`TesseractTextRecognizer` loads it). The module and the executable come
// from one build: the entry's name carries the version of this contract.
inline constexpr const char* kRecognitionModuleEntry = "velmora_text_recognizer_v1";

// The module's recogniser: owned by the caller, called from any thread; null when it
// cannot be made. `dataPath` as for TesseractTextRecognizer.
using RecognitionModuleEntry = TextRecognizer* (*)(const char* dataPath);

} // namespace velmora
