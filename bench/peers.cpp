/*
 * Builds the list of DES adapters in a fixed order, one for each library whose KOBALT_PEER_ macro
 * is defined at compile time; with none defined, the list is empty.
 */
#include "bench/peers.h"

namespace kobalt::bench {

std::vector<std::unique_ptr<PeerDes>> available_peers() {
    std::vector<std::unique_ptr<PeerDes>> peers;
#ifdef KOBALT_PEER_LIBCRYPTO
    peers.push_back(make_libcrypto_peer());
#endif
#ifdef KOBALT_PEER_BOTAN
    peers.push_back(make_botan_peer());
#endif
#ifdef KOBALT_PEER_CRYPTOPP
    peers.push_back(make_cryptopp_peer());
#endif
#ifdef KOBALT_PEER_GCRYPT
    peers.push_back(make_gcrypt_peer());
#endif
#ifdef KOBALT_PEER_NETTLE
    peers.push_back(make_nettle_peer());
#endif
    return peers;
}

}  // namespace kobalt::bench
