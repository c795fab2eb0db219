/*
 * Walks the getifaddrs list, stops at the first entry that qualifies, and frees the list before
 * returning; if getifaddrs fails, there is no network.
 */
#include "NetworkStatus.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

bool IsNetworkAlive()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool alive = false;
    for (const ifaddrs* entry = list; entry && !alive; entry = entry->ifa_next) {
        const unsigned flags = entry->ifa_flags;
        // An interface that has only an IPv6 address, or no address, does not count.
        alive = entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET && (flags & IFF_UP) &&
                (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
    }
    freeifaddrs(list);
    return alive;
}
