#pragma once
// Which GGUF file the on-device engine opens, and the model family it belongs
// to: $QUOR_LLAMA_MODEL, then the `forceModelFamily` setting or the
// catalogue's choice for this machine's memory, then any other family's file
// in the models folder, then the developer folder under the home folder.

#include "engines/generation_settings.hpp"
#include "engines/model_catalog.hpp"

#include <map>
#include <string>

namespace quor::engines {

struct ResolvedModel {
    std::string path;
    ModelFamily family;
};

// Logs the source of the choice; throws LocalRewriteError::modelMissing with
// every place tried when no file exists. Touches no file.
ResolvedModel resolveModelPath();

// The file name of the first catalogue entry of the family (by its case
// name), else the family's built-in default name.
std::string modelFileNameForFamily(ModelFamily family, const std::map<std::string, ModelCatalog::ModelSpec>& models);

}  // namespace quor::engines
