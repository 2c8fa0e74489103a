#include "NativeEmbedHost.h"

namespace hx
{
namespace
{
    class NoEmbedHost final : public NativeEmbedHost
    {
    public:
        void update (uint64_t, const embed::Request&, const MatchedCallback&) override {}
        void reset() override {}
    };
} // namespace

std::unique_ptr<NativeEmbedHost> createNativeEmbedHost() { return std::make_unique<NoEmbedHost>(); }
} // namespace hx
