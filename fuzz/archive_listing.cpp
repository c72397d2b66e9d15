// The verbose listing tar prints of a downloaded update archive, read for entries that are neither plain
// files nor folders: with none refused, every entry is one of those; a refused one is an entry of the
// listing.
#include "core/app/updates/installer.hpp"

#include <QString>
#include <cstdint>

using namespace lumetra::updates;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // As the installer takes tar's output.
    const QString listing = QString::fromLocal8Bit(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString refused = refusedArchiveEntry(listing);
    const QStringList entries = listing.split('\n', Qt::SkipEmptyParts);
    if (refused.isEmpty()) {
        for (const QString& entry : entries)
            if (!entry.startsWith('-') && !entry.startsWith('d'))
                __builtin_trap();
    } else if (refused.size() > 300 || refused.startsWith('-') || refused.startsWith('d') ||
               !listing.contains(refused)) {
        __builtin_trap();
    }
    return 0;
}
