#pragma once

#include "lists/io_result.h"

class QIODevice;

namespace korvel {

class ProxyList;

// The table archive (*.kv): a little-endian 32-bit row count, then six strings per row in the
// length-prefixed form of the MFC archive (Unicode tag FF FE FF, a 1-, 3-, 7- or 15-byte
// length, UTF-16LE code units). Untagged strings hold 8-bit text in the locale's encoding.
namespace TableArchive {

IoResult store(QIODevice &device, const ProxyList &list);
// Inserts the file's rows at the top of the list, in file order. A row goes in only once all
// six of its strings were read; on damage the rows read before it stay and an error is given.
IoResult load(QIODevice &device, ProxyList &list);

} // namespace TableArchive
} // namespace korvel
