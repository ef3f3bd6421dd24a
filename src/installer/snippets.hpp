// The four snippets the installer adds to the host's page and script.
//
// Each raw literal starts with the snippet's leading line feed and holds its
// lines exactly as written, indentation included. Some lines of code4 end
// with one blank: it is part of the text and must stay.
#pragma once

namespace add_strategy::snippets {

// The strategy's entry in the host's strategy menu.
inline constexpr char code1[] = R"snippet(
                                            <option value="Trio Tempo">Trio Tempo</option>
)snippet";

// The hidden container with the progression drop-down. The container is
// closed by the copy of the line that follows the anchor.
inline constexpr char code2[] = R"snippet(
                                    <div id="Trio_Tempo_prog_container" class="hidden">
                                        <select id="trio_tempo_prog" name="trio_tempo_prog">
                                            <option value="" disabled selected>Select a progression:</option>
                                            <option value="Fibonacci">Fibonacci</option>
                                            <option value="Martingale">Martingale</option>
                                        </select>
)snippet";

// The call of the strategy's toggle function.
inline constexpr char code3[] = R"snippet(
toggleTrioTempoOptions();
)snippet";

// The strategy's toggle function. Its else-branch, listener call and body
// are closed by the copies of the three lines that follow the anchor.
inline constexpr char code4[] = R"snippet(
function toggleTrioTempoOptions() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var TrioTempoOptions = document.getElementById('Trio_Tempo_prog_container'); 
    var TrioTempoMenu = document.getElementById('trio_tempo_prog'); 

    // Event listener for strategy selection
    strategyDropdown.addEventListener('change', function () {
        if (this.value === 'Trio Tempo') {
            TrioTempoOptions.classList.remove('hidden'); 
            TrioTempoMenu.setAttribute('required', 'required');
        } else {
            TrioTempoOptions.classList.add('hidden'); 
            TrioTempoMenu.removeAttribute('required'); 
            TrioTempoMenu.value = ""; 
)snippet";

}  // namespace add_strategy::snippets
