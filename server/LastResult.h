#pragma once

namespace gravlink {

// The result of the last computation and the input it came from: asked
// again for an equal input, it gives the kept result without computing it
// again. For work that a call repeats on inputs that rarely change from one
// call to the next (a reply field's formatting, a reason's wording).
template <typename Input, typename Result> class LastResult
{
public:
    template <typename Compute> const Result &of(const Input &input, Compute compute)
    {
        if (!m_held || m_input != input) {
            m_input = input;
            m_result = compute(input);
            m_held = true;
        }
        return m_result;
    }

private:
    Input m_input{};
    Result m_result{};
    bool m_held = false;
};

} // namespace gravlink
