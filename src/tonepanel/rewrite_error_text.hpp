#pragma once
// What the tone panel says when the remote worker's stream fails: one text
// per kind of the worker client's error.

#include "engines/rewrite_client.hpp"

#include <string>

namespace quor::tonepanel {

std::string rewriteErrorText(const engines::RewriteClient::RewriteError& error);

}  // namespace quor::tonepanel
