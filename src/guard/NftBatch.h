// One nftables transaction: the batch text written to the standard input
// of "nft -f -", with the nft that the build's command search list finds.
#pragma once

#include <string>

namespace tunnelry::guard {

// The empty text on success; otherwise one line saying why nothing changed
// (no nft, nft's own first error line).
std::string applyBatch(const std::string& batch, const std::string& searchList);

// Whether nft lists the table now; false too where there is no nft or no
// nftables in the kernel, which can hold no table either.
bool tableExists(const char* family, const char* name, const std::string& searchList);

}  // namespace tunnelry::guard
