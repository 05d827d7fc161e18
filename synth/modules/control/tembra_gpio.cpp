// GPIO: keeps its pin settings so that projects holding it load and save
// unchanged; there is no pin back end, so it renders silence and sends
// nothing.
#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/control/tembra_control.h"

namespace {

// The values index both k_ctls and the registered ctl array, so the order has to match.
enum { OUT, OUT_PIN, OUT_THRESHOLD, IN, IN_PIN, IN_NOTE, IN_AMP };

const tembra_fx_type k_type = {
    "GPIO",
    "With this module you can use the General-Purpose Input/Output pins of the device board. For example, you can "
    "send some signals to the LEDs, or receive the ON/OFF messages from the buttons.\nRequirements: Linux with GPIO "
    "Sysfs Interface enabled.",
    "При помощи этого модуля можно, например, посылать сигналы на внешние светодиоды, или опрашивать кнопки, "
    "подключенные к \"ногам\" GPIO на системной плате.\nДля работы модуля нужен Linux со включенным интерфейсом "
    "GPIO.",
    "#847FFF", sizeof(gpio_data), 1, 1, TEMBRA_EFFECT, 0,
};

const tembra_fx_ctl k_ctls[] = {
    {214, 0, nullptr, 0, 1, 0, 1, -1, 0, 0, 0}, {215, -1, "", 0, 256, 0, 1, -1, 0, 0, 0},
    {216, -1, "%", 0, 100, 50, 0, -1, 0, 0, 0}, {217, 0, nullptr, 0, 1, 0, 1, -1, 1, 0, 0},
    {218, -1, "", 0, 256, 0, 1, -1, 1, 0, 0},   {219, -1, "", 0, 128, 0, 1, -1, 1, 0, 0},
    {220, -1, "%", 0, 100, 100, 0, -1, 1, 0, 0},
};

}  // namespace

intptr_t tembra_gpio(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer = 0;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    auto* d = static_cast<gpio_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d->ctl);
        // -1 stands for no pin in both fields until the first render sets them from the
        // controllers.
        d->out_pin = d->in_pin = -1;
        d->ev = tembra_event{};
        d->in_changed = 0;
        return 1;
    case TEMBRA_CMD_CLEAN:
    case TEMBRA_CMD_CLOSE: return 1;
    case TEMBRA_CMD_RENDER:
        // The pins are worked out again in each render, so a changed controller takes effect there
        // without a handler of its own. With OUT on and OUT_PIN 17, out_pin is 17; with OUT off it
        // is -1 whatever the pin controller holds.
        d->out_pin = tembra_fx_ctl_value(k_ctls[OUT], d->ctl[OUT]) ? tembra_fx_ctl_value(k_ctls[OUT_PIN], d->ctl[OUT_PIN]) : -1;
        if (tembra_fx_ctl_value(k_ctls[IN], d->ctl[IN])) {
            d->in_pin = tembra_fx_ctl_value(k_ctls[IN_PIN], d->ctl[IN_PIN]);
            d->in_changed = 0;
        } else {
            d->in_pin = -1;
        }
        // No output buffer is written on this path.
        return 0;
    // Notes and controller changes end here as well; registration tied the controllers to d->ctl,
    // where RENDER reads them.
    default: return 0;
    }
}
