// Helper program of the start-fault tests: a keyed store held by a static object, as the
// application object holds its settings, changed after the first lock was taken and saved by its
// destructor at exit.
//
//   exit_store_child STOREPATH
#ifdef WF_EXIT_STORE_CHILD_MAIN

#include <cstdio>

#include "app/ini_store.h"

namespace {

struct Holder {
    wf::IniStore store;
};

Holder& TheHolder() {
    static Holder holder;
    return holder;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s STOREPATH\n", argv[0]);
        return 2;
    }
    // The holder exists before any lock does, so it is destroyed after whatever the locks keep.
    Holder& holder = TheHolder();
    holder.store.Load(argv[1]);
    holder.store.SetString("Tote", "SavedAtExit", "yes");  // the first lock of the process
    return 0;
}

#endif
