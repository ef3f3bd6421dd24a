// Shows the corner progressions while the "Corners" strategy is picked.
function toggleCornersOptions() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var cornersOptions = document.getElementById('corners_options_container');

    strategyDropdown.addEventListener('change', function () {
        if (this.value === 'Corners') {
            cornersOptions.classList.remove('hidden');
        } else {
            cornersOptions.classList.add('hidden');
        }
    });
}

// Shows the hot-number input, and asks for it, while "Follow Your Hot Number" is picked.
function toggleFollowHotNumberOptions() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var followHotNumberContainer = document.getElementById('followYourHotNumber_center_container');
    var followHotNumberInput = document.getElementById('followYourHotNumber_center_input');

    // Event listener for strategy selection
    strategyDropdown.addEventListener('change', function () {
        if (this.value === 'Follow Your Hot Number') {
            followHotNumberContainer.classList.remove('hidden');
            followHotNumberInput.setAttribute('required', 'required');
        } else {
            followHotNumberContainer.classList.add('hidden');
            followHotNumberInput.removeAttribute('required');
            followHotNumberInput.value = "";
        }
    });
}

// Shows the settings the host would store, instead of sending them anywhere.
function showFormData(event) {
    event.preventDefault();
    var settings = Object.fromEntries(new FormData(event.target));
    document.getElementById('form_output').textContent = JSON.stringify(settings, null, 4);
}

document.addEventListener('DOMContentLoaded', function () {
    toggleCornersOptions();
    toggleFollowHotNumberOptions();
    document.getElementById('settings_form').addEventListener('submit', showFormData);
});
