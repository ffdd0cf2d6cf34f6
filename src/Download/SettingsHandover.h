#pragma once

class Config;
class ProxyRoute;

// What the floors below the programs need of the settings, handed to them once at start-up,
// before the first request and the first database call: the connections' route and fence, the
// database's cipher and write-failure limit, the longest pause a server may ask for and the
// run's total rate limit. Both programs call it, so that neither forgets a piece.
class SettingsHandover final
{
public:
    static void apply(Config &config, const ProxyRoute &route);

private:
    SettingsHandover() = delete;
};
