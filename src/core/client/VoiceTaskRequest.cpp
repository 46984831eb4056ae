/*
 * Builds the JSON bodies for creating a voice task and for reporting a dictation's metrics,
 * leaving out optional members that have nothing to say.
 */
#include "client/VoiceTaskRequest.h"

#include "support/JsonFields.h"
#include "voice/CommonVocabulary.h"

namespace velmora {

nlohmann::json encodeVoiceTaskRequest(const VoiceTaskRequest& request)
{
    JsonObject body;
    body.set("id", request.id).set("mode", std::string{rawValue(request.mode)});
    // Emptiness is judged after cleaning, so a list that cleaning empties is left out as well.
    if (auto vocabulary = CommonVocabulary::cleaned(request.vocabulary); !vocabulary.empty())
        body.set("vocabulary", std::move(vocabulary));
    if (request.language != kDefaultVoiceLanguage)
        body.set("language", request.language);
    return std::move(body).json();
}

nlohmann::json encodeVoiceMetricsReport(const VoiceMetricsReport& report)
{
    return JsonObject{}
        .set("attempt", report.attempt)
        .set("insertion", report.insertion)
        .set("interaction", report.interaction)
        .setOptional("stopToResultMs", report.stopToResultMs)
        .json();
}

} // namespace velmora
